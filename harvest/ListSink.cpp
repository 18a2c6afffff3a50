#include "harvest/ListSink.h"

#include "lists/Lines.h"

#include <QString>

#include <utility>

namespace quarrix {

ListSink::ListSink(Lines& results, std::function<bool()> stopRequested)
    : results_(results), stopRequested_(std::move(stopRequested)),
      block_(new char16_t[std::size_t{kBlockRoom}]), end_(block_.get())
{
}

bool ListSink::write(std::string_view find)
{
    if (stopped_)
        return false;
    for (const char c : find)
        *end_++ = static_cast<char16_t>(c);
    *end_++ = u'\n';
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
    if (results_.appendBlock(QString::fromUtf16(block_.get(), end_ - block_.get()), stopRequested_))
        appended_ += inBlock_;
    else
        stopped_ = true;
    end_ = block_.get();
    inBlock_ = 0;
}

} // namespace quarrix
