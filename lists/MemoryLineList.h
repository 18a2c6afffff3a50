#pragma once

#include "lists/Lines.h"

#include <mutex>
#include <vector>

namespace quarrix {

// A list without a window, with the same line rules as a text box; for the command line.
// Safe to use from several threads: each operation is one step under a lock. The lines are
// kept as one text with the place where each begins, so a list costs little more than its
// characters.
class MemoryLineList : public Lines {
public:
    MemoryLineList();

    int count() const override;
    QString line(int index) const override;
    bool appendBlock(const QString& block, const std::function<bool()>& skip = {}) override;
    void clear() override;
    void replaceAll(QString text) override;
    QString text() const override;

private:
    int countLocked() const;
    QStringView blockLocked(std::size_t index) const;
    // Notes where the blocks begin in text_ from position `from` on.
    void indexFrom(qsizetype from);

    mutable std::mutex mutex_;
    // Like a text document's blocks, '\n' between them: the last block is empty when the text
    // is empty or ends with a line break.
    QString text_;
    std::vector<qsizetype> starts_{0};
};

} // namespace quarrix
