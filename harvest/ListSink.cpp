#include "harvest/ListSink.h"

#include "lists/Lines.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace quarrix {

ListSink::ListSink(Lines& results, std::function<bool()> stopRequested)
    : results_(results), stopRequested_(std::move(stopRequested)),
      // Room for a block of the longest finds, each with its line break.
      block_(std::size_t{kAppendBatch} * (kMaxProxyText + 1))
{
}

char16_t* ListSink::room(std::size_t size)
{
    if (block_.size() - used_ < size)
        block_.resize(std::max(2 * block_.size(), used_ + size));
    char16_t* at = block_.data() + used_;
    used_ += size;
    return at;
}

// After a find and its line break: a full block goes to the list.
bool ListSink::ended()
{
    if (++inBlock_ == kAppendBatch)
        flush();
    return !stopped_;
}

bool ListSink::write(std::string_view find)
{
    if (stopped_)
        return false;
    char16_t* out = room(find.size() + 1);
    for (const char c : find)
        *out++ = static_cast<char16_t>(static_cast<unsigned char>(c));
    *out = u'\n';
    return ended();
}

bool ListSink::writeWide(std::u16string_view find)
{
    if (stopped_)
        return false;
    char16_t* out = room(find.size() + 1);
    out = std::copy(find.begin(), find.end(), out);
    *out = u'\n';
    return ended();
}

void ListSink::flush()
{
    if (inBlock_ == 0 || stopped_)
        return;
    if (stopRequested_ && stopRequested_()) {
        stopped_ = true;
        return;
    }
    // The list asks again in its own step: Stop may have come in between.
    if (results_.appendBlock(QString::fromUtf16(block_.data(), static_cast<qsizetype>(used_)),
                             stopRequested_))
        appended_ += inBlock_;
    else
        stopped_ = true;
    used_ = 0;
    inBlock_ = 0;
}

} // namespace quarrix
