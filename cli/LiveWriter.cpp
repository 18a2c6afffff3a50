#include "cli/LiveWriter.h"

#include <algorithm>
#include <utility>

namespace quarrix {

LiveWriter::LiveWriter(OutputBuffer& out, OutputFormat format, const FindsToCheck& finds,
                       const std::vector<Protocol>& protocols, std::function<void()> onWriteFailure)
    : out_(out), onWriteFailure_(std::move(onWriteFailure)), format_(format), finds_(finds),
      protocols_(protocols), ended_(finds.addresses().size(), 0)
{
    if (const std::string_view header = format_.header(true); !header.empty())
        out_.line(header.data(), header.size());
}

void LiveWriter::attemptDone(const CheckAttempt& attempt)
{
    if (attempt.live) {
        std::vector<CheckAttempt>& live = waiting_[attempt.find];
        live_ += live.empty() ? 1 : 0;
        live.push_back(attempt);
    }
    ++ended_[attempt.find];
    bool printed = false;
    while (next_ < ended_.size() && ended_[next_] == protocols_.size()) {
        if (const auto found = waiting_.find(next_); found != waiting_.end()) {
            print(next_, found->second);
            waiting_.erase(found);
            printed = true;
        }
        ++next_;
    }
    // Each live one reaches a reader at once; they are few among the finds.
    if (printed)
        flush();
}

void LiveWriter::flush()
{
    if (!out_.flush() && onWriteFailure_) {
        onWriteFailure_();
        onWriteFailure_ = {};
    }
}

void LiveWriter::printKnown()
{
    for (auto& [find, attempts] : waiting_)
        print(find, attempts);
    waiting_.clear();
    next_ = ended_.size();
    flush();
}

void LiveWriter::print(std::size_t find, std::vector<CheckAttempt>& attempts)
{
    // In the order the protocols were asked for.
    const auto rank = [this](Protocol p) {
        return std::find(protocols_.begin(), protocols_.end(), p) - protocols_.begin();
    };
    std::sort(attempts.begin(), attempts.end(), [&](const CheckAttempt& a, const CheckAttempt& b) {
        return rank(a.protocol) < rank(b.protocol);
    });
    const std::string proxy = finds_.addresses()[find].toString();
    if (format_.format() == OutputFormat::Plain) {
        out_.line(proxy);
        return;
    }
    format_.setSource(finds_.sourceOf(find));
    for (const CheckAttempt& a : attempts) {
        const CheckedFields checked{protocolName(a.protocol), anonymityName(a.anonymity),
                                    a.milliseconds};
        format_.record(line_, proxy, &checked);
        out_.line(line_);
    }
}

} // namespace quarrix
