/*
 * Keeps a list's lines as one text joined by '\n', plus a vector of the offsets where each block
 * starts. Every public method takes the mutex once and then works through the Locked helpers.
 * appendBlock extends starts_ by scanning only the new text for line breaks, and replaceAll
 * rebuilds it from scratch; text() hands the lines back with CRLF breaks.
 */
#include "lists/MemoryLineList.h"

#include "lists/LineRules.h"

namespace quarrix {

MemoryLineList::MemoryLineList() = default;

QStringView MemoryLineList::blockLocked(std::size_t index) const
{
    const qsizetype from = starts_[index];
    // A block ends one character before the next start, which leaves out its '\n'; the last block
    // runs to the text's end. For example, "ab\ncd" has starts {0,3}, so block 0 is [0,2).
    const qsizetype to = index + 1 < starts_.size() ? starts_[index + 1] - 1 : text_.size();
    return QStringView(text_).sliced(from, to - from);
}

int MemoryLineList::countLocked() const
{
    // A trailing empty block (empty text, or text ending in a break) is not counted as a line.
    const bool lastEmpty = starts_.back() == text_.size();
    return static_cast<int>(lastEmpty ? starts_.size() - 1 : starts_.size());
}

void MemoryLineList::indexFrom(qsizetype from)
{
    for (qsizetype at = text_.indexOf(u'\n', from); at >= 0; at = text_.indexOf(u'\n', at + 1))
        starts_.push_back(at + 1);
}

int MemoryLineList::count() const
{
    std::lock_guard lock(mutex_);
    return countLocked();
}

QString MemoryLineList::line(int index) const
{
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= countLocked())
        return {};
    return blockLocked(static_cast<std::size_t>(index)).left(kMaxLineRead).toString();
}

bool MemoryLineList::appendBlock(const QString& block, const std::function<bool()>& skip)
{
    std::lock_guard lock(mutex_);
    if (block.isEmpty() || (skip && skip()))
        return false;
    bool ends = starts_.back() == text_.size();
    const qsizetype from = text_.size();
    text_ += appendedText(block, ends);
    indexFrom(from);
    return true;
}

void MemoryLineList::clear()
{
    std::lock_guard lock(mutex_);
    text_.clear();
    starts_.assign(1, 0);
}

void MemoryLineList::replaceAll(QString text)
{
    qsizetype breaks = 0;
    text = normalizedText(std::move(text), breaks);
    // Normalizing and the capacity check run before the lock is taken and before text_ changes.
    checkCapacity(text, breaks);
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    starts_.assign(1, 0);
    starts_.reserve(static_cast<std::size_t>(breaks) + 1);
    indexFrom(0);
}

QString MemoryLineList::text() const
{
    std::lock_guard lock(mutex_);
    QString whole = text_;
    return whole.replace(u'\n', QStringLiteral("\r\n"));
}

} // namespace quarrix
