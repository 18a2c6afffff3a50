#include "cli/PoolRecords.h"

#include "cli/RecordFormat.h"

#include <cstdio>
#include <ctime>

namespace quarrix {

std::string utcTime(std::int64_t seconds)
{
    // The entries of a run share a few times: those made lately are made again at no cost.
    struct Made {
        std::int64_t seconds = -1;
        std::string text;
    };
    thread_local Made made[4];
    thread_local std::size_t next = 0;
    for (const Made& m : made)
        if (m.seconds == seconds)
            return m.text;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    made[next] = {seconds, text};
    next = (next + 1) % 4;
    return text;
}

std::string shownFind(const PoolEntry& e)
{
    const std::string address = e.address.toString();
    return e.login ? e.login->user + ':' + e.login->password + '@' + address : address;
}

std::string poolHeader(OutputFormat format)
{
    return format == OutputFormat::Csv
               ? "proxy,ip,port,protocol,first_seen,last_live,checks,uptime,median_ms,anonymity,"
                 "exit,country,asn,altered,sources"
               : std::string();
}

namespace {

std::string uptimeText(const RecentSummary& recent)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2g", recent.uptime());
    return text;
}

} // namespace

void poolRecord(std::string& line, OutputFormat format, const PoolEntry& e)
{
    const std::string address = e.address.toString();
    const std::string shown = e.login ? shownFind(e) : address;
    const std::string_view ip = std::string_view(address).substr(0, address.find(':'));
    const char* protocol = protocolName(e.protocol);
    line.clear();
    switch (format) {
    case OutputFormat::Plain:
        line = shown;
        return;
    case OutputFormat::Url:
        line.append(protocol).append("://");
        if (e.login)
            line.append(urlUserPart(e.login->user))
                .append(":")
                .append(urlUserPart(e.login->password)) += '@';
        line += address;
        return;
    case OutputFormat::Csv: {
        std::string sources;
        for (const std::string& s : e.sources)
            sources.append(sources.empty() ? "" : " ").append(s);
        line.append(e.login ? csvField(shown) : shown).append(",");
        line.append(ip).append(",").append(std::to_string(e.address.port));
        line.append(",").append(protocol).append(",").append(utcTime(e.firstSeen)).append(",");
        if (e.lastLive)
            line += utcTime(*e.lastLive);
        line.append(",").append(std::to_string(e.checks)).append(",").append(uptimeText(e.recent));
        line.append(",");
        if (e.recent.medianMs)
            line += std::to_string(*e.recent.medianMs);
        line.append(",").append(e.anonymity).append(",").append(csvField(e.exit));
        line.append(",").append(csvField(e.country)).append(",");
        if (e.asn)
            line += std::to_string(*e.asn);
        line.append(",");
        if (e.altered)
            line += *e.altered ? "yes" : "no";
        line.append(",").append(csvField(sources));
        return;
    }
    case OutputFormat::Json: {
        const auto orNull = [](const std::string& text) {
            return text.empty() ? std::string("null") : jsonString(text);
        };
        line.append(R"({"proxy":)").append(jsonString(shown));
        line.append(R"(,"ip":")").append(ip);
        line.append(R"(","port":)").append(std::to_string(e.address.port));
        line.append(R"(,"protocol":")").append(protocol);
        line.append(R"(","first_seen":")").append(utcTime(e.firstSeen)).append(R"(","last_live":)");
        line.append(e.lastLive ? '"' + utcTime(*e.lastLive) + '"' : std::string("null"));
        line.append(R"(,"checks":)").append(std::to_string(e.checks));
        line.append(R"(,"uptime":)").append(uptimeText(e.recent));
        line.append(R"(,"median_ms":)")
            .append(e.recent.medianMs ? std::to_string(*e.recent.medianMs) : "null");
        line.append(R"(,"anonymity":)").append(orNull(e.anonymity));
        line.append(R"(,"exit":)").append(orNull(e.exit));
        line.append(R"(,"country":)").append(orNull(e.country));
        line.append(R"(,"asn":)").append(e.asn ? std::to_string(*e.asn) : "null");
        line.append(R"(,"altered":)").append(e.altered ? (*e.altered ? "true" : "false") : "null");
        line.append(R"(,"sources":[)");
        for (std::size_t i = 0; i < e.sources.size(); ++i)
            line.append(i ? "," : "").append(jsonString(e.sources[i]));
        line += "]}";
        return;
    }
    }
}

} // namespace quarrix
