#include "harvest/ListSink.h"

#include "lists/Lines.h"

#include <QString>

#include <utility>

namespace quarrix {

ListSink::ListSink(Lines& results, std::function<bool()> stopRequested)
    : results_(results), stopRequested_(std::move(stopRequested))
{
    // Room for a block of the longest finds, each with its line break.
    block_.reserve(std::size_t{kAppendBatch} * (kMaxProxyText + 1));
}

bool ListSink::write(std::string_view find)
{
    if (stopped_)
        return false;
    for (const char c : find)
        block_ += static_cast<char16_t>(static_cast<unsigned char>(c));
    block_ += u'\n';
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
    if (results_.appendBlock(QString::fromStdU16String(block_), stopRequested_))
        appended_ += inBlock_;
    else
        stopped_ = true;
    block_.clear();
    inBlock_ = 0;
}

} // namespace quarrix
