#include "cli/PoolCommand.h"

#include "base/Failure.h"
#include "cli/CommandSettings.h"
#include "cli/Message.h"
#include "cli/OutputBuffer.h"
#include "cli/PoolRecords.h"
#include "cli/SortedFiles.h"
#include "pool/PoolDatabase.h"
#include "pool/PoolEntries.h"
#include "pool/PoolStats.h"
#include "pool/ProxyPool.h"

#include <optional>
#include <unordered_set>

namespace quarrix {

namespace {

// An entry live at its last check, as the sorted files show a live attempt: its median time.
SortedRecord sortedRecordOf(const PoolEntry& e)
{
    SortedRecord r;
    r.shown = shownFind(e);
    r.address = e.address.toString();
    if (e.login) {
        r.login = *e.login;
        r.hasLogin = true;
    }
    r.source = e.sources.empty() ? std::string() : e.sources.front();
    r.attempt.protocol = e.protocol;
    r.attempt.live = true;
    for (const Anonymity a : {Anonymity::Transparent, Anonymity::Anonymous, Anonymity::Elite})
        if (e.anonymity == anonymityName(a))
            r.attempt.anonymity = a;
    r.attempt.milliseconds = e.recent.medianMs.value_or(0);
    r.attempt.exit = e.exit;
    r.attempt.altered = e.altered.value_or(false);
    r.attempt.pageFetched = e.altered.has_value();
    r.geo.country = e.country;
    if (e.asn)
        r.geo.asn = static_cast<std::uint32_t>(*e.asn);
    return r;
}

void finish(OutputBuffer& output)
{
    if (!output.flush())
        throw output.failure();
}

} // namespace

int runExport(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    try {
        const auto db = openPoolDatabase(line.pool, false);
        const bool withSources = line.format == OutputFormat::Csv ||
                                 line.format == OutputFormat::Json || !line.outputDir.empty();
        std::optional<SortedFiles> files;
        if (!line.outputDir.empty())
            files.emplace(line.outputDir, CheckedColumns{true, true});

        OutputBuffer output(out);
        if (const std::string header = poolHeader(line.format); !header.empty())
            output.line(header);
        std::unordered_set<std::uint64_t> printed; // plain: a find once
        std::string record;
        readPoolEntries(*db, poolFilter(line), withSources, [&](const PoolEntry& e) {
            if (files && e.recent.lastLive)
                files->add(sortedRecordOf(e));
            if (line.format == OutputFormat::Plain && !printed.insert(e.address.key()).second)
                return;
            poolRecord(record, line.format, e);
            output.line(record);
        });
        finish(output);
        if (files)
            files->write();
        return 0;
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

int runPoolStats(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    try {
        const auto db = openPoolDatabase(line.pool, false);
        const PoolStats s = readPoolStats(*db);
        OutputBuffer output(out);
        const auto row = [&](std::initializer_list<std::string> fields) {
            std::string text;
            for (const std::string& f : fields)
                text.append(text.empty() ? "" : "\t").append(f);
            output.line(text);
        };
        const auto n = [](std::int64_t v) { return std::to_string(v); };
        row({"finds", n(s.finds)});
        row({"never checked", n(s.neverChecked)});
        row({"entries", n(s.entries)});
        row({"live now", n(s.liveNow)});
        row({"uses", n(s.uses)});
        row({"failed uses", n(s.failedUses)});
        output.line(std::string());
        row({"protocol", "entries", "live now"});
        for (const auto& c : s.protocols)
            row({c.name, n(c.entries), n(c.liveNow)});
        output.line(std::string());
        row({"anonymity", "live now"});
        for (const auto& c : s.anonymity)
            row({c.name, n(c.liveNow)});
        output.line(std::string());
        row({"country", "live now"});
        for (const auto& c : s.countries)
            row({c.name, n(c.liveNow)});
        output.line(std::string());
        row({"uptime", "entries"});
        for (int b = 0; b < 4; ++b)
            row({kUptimeBands[b], n(s.uptimeBands[b])});
        output.line(std::string());
        row({"source", "finds", "distinct", "ever live", "live now"});
        for (const auto& src : s.sources)
            row({src.address, n(src.finds), n(src.distinct), n(src.everLive), n(src.liveNow)});
        finish(output);
        return 0;
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

} // namespace quarrix
