#include "cli/LiveWriter.h"

#include "cli/FindWriter.h"

#include <algorithm>
#include <utility>

namespace quarrix {

LiveWriter::LiveWriter(OutputBuffer& out, OutputFormat format, const FindsToCheck& finds,
                       const std::vector<Protocol>& protocols, std::function<void()> onWriteFailure)
    : out_(out), onWriteFailure_(std::move(onWriteFailure)), format_(format), finds_(finds),
      protocols_(protocols), ended_(finds.addresses().size(), 0)
{
    if (format_ == OutputFormat::Csv) {
        static constexpr std::string_view kHeader = "proxy,ip,port,source,protocol,anonymity,ms";
        out_.line(kHeader.data(), kHeader.size());
    }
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
    const ProxyAddress& address = finds_.addresses()[find];
    const std::string proxy = address.toString();
    if (format_ == OutputFormat::Plain) {
        out_.line(proxy.data(), proxy.size());
        return;
    }
    for (const CheckAttempt& a : attempts) {
        const std::string protocol = protocolName(a.protocol);
        const std::string anonymity = anonymityName(a.anonymity);
        const std::string ms = std::to_string(a.milliseconds);
        const std::string port = std::to_string(address.port);
        line_.clear();
        switch (format_) {
        case OutputFormat::Plain:
            break;
        case OutputFormat::Url:
            line_.append(protocol).append("://").append(proxy);
            break;
        case OutputFormat::Csv:
            line_.append(proxy).append(",").append(address.ipText()).append(",").append(port);
            line_.append(",").append(csvField(finds_.sourceOf(find))).append(",");
            line_.append(protocol).append(",").append(anonymity).append(",").append(ms);
            break;
        case OutputFormat::Json:
            line_.append(R"({"proxy":")").append(proxy).append(R"(","ip":")");
            line_.append(address.ipText()).append(R"(","port":)").append(port);
            line_.append(R"(,"source":)").append(jsonString(finds_.sourceOf(find)));
            line_.append(R"(,"protocol":")").append(protocol).append(R"(","anonymity":")");
            line_.append(anonymity).append(R"(","ms":)").append(ms).append("}");
            break;
        }
        out_.line(line_.data(), line_.size());
    }
}

} // namespace quarrix
