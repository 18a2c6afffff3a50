#include "cli/HarvestCommand.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "cli/CommandSettings.h"
#include "cli/FindWriter.h"
#include "cli/LineProgress.h"
#include "cli/LineReport.h"
#include "cli/Message.h"
#include "cli/OutputBuffer.h"
#include "cli/PooledFinds.h"
#include "cli/SourceYield.h"
#include "cli/SourcesFile.h"
#include "cli/StopOnSignal.h"
#include "harvest/SitesHarvest.h"
#include "lists/ListFile.h"
#include "lists/MemoryLineList.h"
#include "pool/KnownFinds.h"
#include "pool/PoolDatabase.h"

#include <QFile>

#include <atomic>
#include <functional>
#include <optional>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace quarrix {

namespace {

// The finds of a harvest on their way to be printed: none once the run is stopped, so that
// nothing is printed after Ctrl-C, and the run stopped as soon as they cannot be written.
class PrintedFinds final : public FindSink {
public:
    PrintedFinds(FindWriter& writer, const OutputBuffer& output, std::function<void()> endRun)
        : writer_(writer), output_(output), endRun_(std::move(endRun))
    {
    }
    void stop() { stopped_ = true; }

    void setSource(std::string_view source) override { writer_.setSource(source); }
    void setProtocol(std::string_view protocol) override { writer_.setProtocol(protocol); }
    bool write(std::string_view find) override
    {
        if (stopped_)
            return false;
        const bool taken = writer_.write(find);
        if (output_.failed()) {
            stopped_ = true;
            endRun_();
        }
        return taken;
    }

private:
    FindWriter& writer_;
    const OutputBuffer& output_;
    std::function<void()> endRun_;
    std::atomic<bool> stopped_ = false;
};

} // namespace

bool readSites(const std::string& operand, Lines& sites, std::FILE* err)
{
    const std::string name = inputName(operand);
    try {
        // A file is read as the window's Open reads it, under its lock.
        if (operand == "-") {
            FileDescriptor input = FileDescriptor::openInput(operand);
            sites.replaceAll(readSitesText(input));
        } else
            sites.replaceAll(readSitesFile(QFile::decodeName(operand.c_str())));
    } catch (const FileError& e) {
        tell(err, name, e.reason().toLocal8Bit().toStdString());
        return false;
    } catch (const Failure& f) {
        tell(err, f.what()); // standard input, named
        return false;
    } catch (const std::exception& e) {
        tell(err, name, e.what()); // a text the list cannot take
        return false;
    }
    return true;
}

int runHarvest(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err)
{
    MemoryLineList sites;
    std::vector<SourceKind> kinds;
    if (!readHarvestLines(line, sites, kinds, err))
        return 2;
    try {
        HarvestSettings settings = harvestSettingsWithCache(line);
        settings.kinds = std::move(kinds);
        // Opened before any page is fetched: a pool that cannot be used ends the run first.
        std::optional<ProxyPool> pool;
        if (!line.pool.empty())
            pool.emplace(line.pool);
        // What the pool held before the run, for the report's new finds.
        std::unordered_set<std::uint64_t> known;
        if (pool && !line.report.empty())
            known = readKnownFinds(*openPoolDatabase(line.pool, false));

        OutputBuffer output(out);
        FindWriter writer(output, findOptions(line));
        SitesHarvest harvest(settings);
        // Nothing more is worth fetching once the finds cannot be written.
        PrintedFinds finds(writer, output, [&harvest] { harvest.stop(); });
        std::optional<PooledFinds> pooled;
        if (pool)
            pooled.emplace(&finds, *pool, [&harvest] { harvest.stop(); });
        FindSink& onward = pooled ? static_cast<FindSink&>(*pooled) : finds;
        // Each source's yield is tallied for the report on the finds' way.
        std::optional<SourceYield> yield;
        std::optional<LineReport> report;
        if (!line.report.empty()) {
            yield.emplace(&onward, pool ? &known : nullptr, false);
            report.emplace(line.report, &*yield);
        }
        const auto endRun = [&] {
            finds.stop();
            harvest.stop();
        };
        LineProgress observer({progress ? err : nullptr, line.jobs <= 1, &output,
                               report ? &*report : nullptr, endRun});
        bool completed = false;
        int signal = 0;
        {
            StopOnSignal stopper(endRun);
            completed =
                harvest.run(sites, yield ? static_cast<FindSink&>(*yield) : onward, &observer);
            signal = stopper.received();
        }
        observer.finish();
        const bool printed = output.flush();
        // After a stop, or output that cannot be written, too: what was found is worth keeping.
        if (pooled)
            pooled->finish();
        if (!printed)
            throw output.failure();
        if (report)
            report->finish();
        return completed ? 0 : stoppedStatus(signal);
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

} // namespace quarrix
