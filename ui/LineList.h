#pragma once

#include "lists/Lines.h"

#include <QPlainTextEdit>
#include <QPointer>

namespace quarrix {

// The line view of a text box. The box belongs to the user-interface thread: called from
// another thread, every operation is carried out there as one step while the caller waits.
class LineList final : public Lines {
public:
    explicit LineList(QPlainTextEdit* box);

    int count() const override;
    QString line(int index) const override;
    bool appendBlock(const QString& block, const std::function<bool()>& skip = {}) override;
    void clear() override;
    void replaceAll(QString text) override;
    QString text() const override;

    QPlainTextEdit* box() const { return box_; }

    // On the box's thread: carries out the steps that other threads are waiting for, and
    // nothing else, for a thread that must wait for those callers.
    void serveWaitingSteps() const;

private:
    template <typename F> auto onOwnerThread(F&& step) const;

    QPointer<QPlainTextEdit> box_;
};

} // namespace quarrix
