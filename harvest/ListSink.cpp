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

bool ListSink::write(std::string_view find)
{
    if (stopped_)
        return false;
    const std::size_t size = find.size() + 1;
    if (block_.size() - used_ < size) // only a text longer than any find gets here
        block_.resize(std::max(2 * block_.size(), used_ + size));
    char16_t* out = block_.data() + used_;
    for (const char c : find)
        *out++ = static_cast<char16_t>(static_cast<unsigned char>(c));
    *out = u'\n';
    used_ += size;
    if (++inBlock_ == kAppendBatch)
        flush();
    return !stopped_;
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
