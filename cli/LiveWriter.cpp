#include "cli/LiveWriter.h"

#include <algorithm>
#include <utility>

namespace quarrix {

LiveWriter::LiveWriter(OutputBuffer& out, OutputFormat format, const FindsToCheck& finds,
                       const std::vector<Protocol>& protocols, std::function<void()> onWriteFailure,
                       LiveOptions options)
    : out_(out), onWriteFailure_(std::move(onWriteFailure)), format_(format, options.columns),
      finds_(finds), protocols_(protocols), options_(std::move(options)),
      ended_(finds.addresses().size(), 0)
{
    if (const std::string header = format_.header(true); !header.empty())
        out_.line(header.data(), header.size());
}

bool LiveWriter::wanted(const CheckAttempt& a, const GeoFacts& geo) const
{
    const auto& anonymity = options_.anonymity;
    const auto& countries = options_.countries;
    return (anonymity.empty() ||
            std::find(anonymity.begin(), anonymity.end(), a.anonymity) != anonymity.end()) &&
           (!options_.maxMs || a.milliseconds <= *options_.maxMs) &&
           !(options_.dropAltered && a.altered) &&
           (countries.empty() ||
            std::find(countries.begin(), countries.end(), geo.country) != countries.end());
}

GeoFacts exitFacts(const GeoDatabases& geo, const CheckAttempt& attempt, const ProxyAddress& find)
{
    // Where the proxy exits is where its traffic comes from.
    const std::optional<ProxyAddress> exit = parseProxyAddress(attempt.exit + ":1");
    return geo.lookup(exit ? exit->ip : find.ip);
}

void LiveWriter::attemptDone(const CheckAttempt& attempt, GeoFacts geo)
{
    if (attempt.live && wanted(attempt, geo)) {
        std::vector<Live>& live = waiting_[attempt.find];
        live_ += live.empty() ? 1 : 0;
        live.push_back({attempt, std::move(geo)});
    }
    ++ended_[attempt.find];
    bool printed = false;
    const auto expected = [this](std::size_t find) {
        return expected_.empty() ? protocols_.size() : std::size_t{expected_[find]};
    };
    while (next_ < ended_.size() && ended_[next_] == expected(next_)) {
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

void LiveWriter::print(std::size_t find, std::vector<Live>& attempts)
{
    // In the order the protocols were asked for.
    const auto rank = [this](Protocol p) {
        return std::find(protocols_.begin(), protocols_.end(), p) - protocols_.begin();
    };
    std::sort(attempts.begin(), attempts.end(), [&](const Live& a, const Live& b) {
        return rank(a.attempt.protocol) < rank(b.attempt.protocol);
    });
    const std::string address = finds_.addresses()[find].toString();
    const std::string shown = finds_.shown(find);
    const auto login = finds_.credentials().find(find);
    const ProxyCredentials* credentials =
        login == finds_.credentials().end() ? nullptr : &login->second;
    if (options_.files)
        for (const Live& live : attempts)
            options_.files->add({shown, address, credentials ? *credentials : ProxyCredentials{},
                                 credentials != nullptr, finds_.sourceOf(find), live.attempt,
                                 live.geo});
    if (format_.format() == OutputFormat::Plain) {
        out_.line(shown);
        return;
    }
    format_.setSource(finds_.sourceOf(find));
    for (const Live& live : attempts) {
        const CheckedFields checked = checkedFieldsOf(live.attempt, &live.geo);
        format_.record(line_, shown, address, credentials, &checked);
        out_.line(line_);
    }
}

} // namespace quarrix
