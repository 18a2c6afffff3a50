#pragma once

#include "Lines.h"

#include <mutex>

namespace quarrix {

// A list without a window, with the same line rules as a text box; for the command line.
// Safe to use from several threads: each operation is one step under a lock.
class MemoryLineList : public Lines {
public:
    MemoryLineList();

    int count() const override;
    QString line(int index) const override;
    bool appendBlock(const QString& block, const std::function<bool()>& skip = {}) override;
    void clear() override;
    void replaceAll(const QString& text) override;
    QString text() const override;

private:
    int countLocked() const;

    mutable std::mutex mutex_;
    // Like a text document's blocks: never empty; the last is empty when the text is empty
    // or ends with a line break.
    QStringList blocks_;
};

} // namespace quarrix
