#include "MemoryLineList.h"

#include "LineRules.h"

namespace quarrix {

MemoryLineList::MemoryLineList() : blocks_{QString()} {}

int MemoryLineList::countLocked() const
{
    const qsizetype n = blocks_.last().isEmpty() ? blocks_.size() - 1 : blocks_.size();
    return static_cast<int>(n);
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
    return blocks_.at(index).left(kMaxLineRead);
}

bool MemoryLineList::appendBlock(const QString& block, const std::function<bool()>& skip)
{
    std::lock_guard lock(mutex_);
    if (block.isEmpty() || (skip && skip()))
        return false;
    bool ends = blocks_.last().isEmpty();
    const QStringList added = appendedText(block, ends).split(u'\n');
    // The first piece continues the last block, the others are new blocks.
    blocks_.last() += added.first();
    for (qsizetype i = 1; i < added.size(); ++i)
        blocks_.append(added.at(i));
    return true;
}

void MemoryLineList::clear()
{
    std::lock_guard lock(mutex_);
    blocks_ = QStringList{QString()};
}

void MemoryLineList::replaceAll(const QString& text)
{
    QStringList blocks = splitBlocks(text);
    if (joinedLength(blocks) > kMemoCapacity)
        throw MemoCapacityError();
    std::lock_guard lock(mutex_);
    blocks_ = std::move(blocks);
}

QString MemoryLineList::text() const
{
    std::lock_guard lock(mutex_);
    return blocks_.join(u"\r\n");
}

} // namespace quarrix
