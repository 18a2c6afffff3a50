#include "cli/CheckCommand.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "check/CheckError.h"
#include "check/FileLimit.h"
#include "check/JudgeKey.h"
#include "check/JudgeServer.h"
#include "cli/CommandSettings.h"
#include "cli/HarvestCommand.h"
#include "cli/LineProgress.h"
#include "cli/LineReport.h"
#include "cli/LiveWriter.h"
#include "cli/Message.h"
#include "cli/OutputBuffer.h"
#include "cli/PooledFinds.h"
#include "cli/ReportFile.h"
#include "cli/SortedFiles.h"
#include "cli/SourceYield.h"
#include "cli/SourcesFile.h"
#include "cli/StopOnSignal.h"
#include "lists/MemoryLineList.h"
#include "pipeline/CheckPipeline.h"
#include "pool/KnownFinds.h"
#include "pool/PoolDatabase.h"
#include "pool/PoolRecheck.h"
#include "pool/ProxyPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarrix {

namespace {

using Clock = std::chrono::steady_clock;

// The protocols a re-check may report, in the order they are printed.
const std::vector<Protocol> kEveryProtocol{Protocol::Http, Protocol::Https, Protocol::Socks4,
                                           Protocol::Socks5};

// Hears of every attempt as it ends: hands it to the writer and the report, and keeps the
// progress line up to date on a terminal.
class CheckRun final : public CheckObserver {
public:
    CheckRun(LiveWriter& writer, ReportFile* report, const FindsToCheck& finds, std::FILE* progress,
             std::size_t attempts, ProxyPool* pool = nullptr, const GeoDatabases* geo = nullptr,
             std::vector<LiveAttempt>* kept = nullptr)
        : writer_(writer), report_(report), finds_(finds), progress_(progress), attempts_(attempts),
          pool_(pool), geo_(geo), kept_(kept), started_(Clock::now())
    {
    }

    // The finds live through at least one protocol, by address key.
    const std::unordered_set<std::uint64_t>& liveFinds() const { return live_; }

    void attemptDone(const CheckAttempt& a) override
    {
        if (a.live)
            live_.insert(finds_.addresses()[a.find].key());
        // Looked up once, for the output and the pool alike.
        GeoFacts geo;
        if (geo_ && a.live)
            geo = exitFacts(*geo_, a, finds_.addresses()[a.find]);
        if (pool_ && !a.tries.empty())
            record(a, geo);
        if (kept_ && a.live)
            keep(a, geo);
        writer_.attemptDone(a, std::move(geo));
        if (a.tries.empty() && a.reason == kJudgeBusy)
            ++unjudged_;
        else if (a.tries.empty() && a.reason == kJudgeItself)
            ++judgeItself_;
        ++ended_;
        if (report_)
            reportRows(a);
        const Clock::time_point now = Clock::now();
        if (progress_ && (now - shown_ >= std::chrono::milliseconds(200) || ended_ == attempts_))
            show(now);
    }

    // Ends the progress line.
    void finish()
    {
        if (progress_ && ended_ > 0)
            std::fputc('\n', progress_);
    }

    // Attempts without a verdict: the judge turned them away, or the find was the judge.
    int unjudged() const { return unjudged_; }
    int judgeItself() const { return judgeItself_; }

private:
    // The attempt's verdict, as one check of its (find, protocol) pair.
    void record(const CheckAttempt& a, const GeoFacts& geo)
    {
        const std::optional<std::int64_t> asn =
            geo.asn ? std::optional<std::int64_t>(*geo.asn) : std::nullopt;
        pool_->recordOutcome(poolOutcomeOf(a, finds_.addresses()[a.find], geo.country, asn));
    }

    // The live attempt as the pool would keep it (poolOutcomeOf): altered only when the page
    // was fetched.
    void keep(const CheckAttempt& a, const GeoFacts& geo)
    {
        LiveAttempt& k = kept_->emplace_back();
        k.address = finds_.addresses()[a.find];
        k.protocol = a.protocol;
        if (const auto login = finds_.credentials().find(a.find);
            login != finds_.credentials().end())
            k.login = login->second;
        k.milliseconds = a.milliseconds;
        k.anonymity = anonymityName(a.anonymity);
        k.exit = a.exit;
        k.country = geo.country;
        if (geo.asn)
            k.asn = *geo.asn;
        if (a.pageFetched)
            k.altered = a.altered;
    }

    // A row for each request the attempt made, and one for its page when it fetched it. The
    // find is named by its address alone: its credentials stay out of reports.
    void reportRows(const CheckAttempt& a)
    {
        const std::string find = finds_.addresses()[a.find].toString();
        const auto row = [&](bool live, const std::string& detail, long long ms,
                             const std::string& number) {
            std::fprintf(report_->file(), "%s\t%s\t%s\t%s\t%lld\t%s\t%s\n", find.c_str(),
                         protocolName(a.protocol), live ? "live" : "dead", detail.c_str(), ms,
                         live ? reportField(a.exit).c_str() : "", number.c_str());
        };
        for (std::size_t n = 0; n < a.tries.size(); ++n) {
            const CheckTry& t = a.tries[n];
            row(t.live, t.live ? anonymityName(a.anonymity) : reportField(t.reason), t.milliseconds,
                std::to_string(n + 1));
        }
        const bool allLive =
            !a.tries.empty() &&
            std::all_of(a.tries.begin(), a.tries.end(), [](const CheckTry& t) { return t.live; });
        // Every request passed and yet the attempt is not live: its page did not come.
        if (allLive && !a.live)
            row(false, reportField(a.reason), 0, "page");
        else if (a.live && a.pageFetched)
            row(true, a.altered ? "altered" : "intact", 0, "page");
    }

    void show(Clock::time_point now)
    {
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - started_).count();
        std::fprintf(progress_, "\r[%zu/%zu] checked, %d live, %.0f attempts/s\033[K", ended_,
                     attempts_, writer_.live(),
                     seconds > 0 ? static_cast<double>(ended_) / seconds : 0.0);
        std::fflush(progress_);
    }

    LiveWriter& writer_;
    ReportFile* report_;
    const FindsToCheck& finds_;
    std::FILE* progress_;
    std::size_t attempts_;
    ProxyPool* pool_;
    const GeoDatabases* geo_;
    std::vector<LiveAttempt>* kept_;
    std::size_t ended_ = 0;
    int unjudged_ = 0;
    int judgeItself_ = 0;
    std::unordered_set<std::uint64_t> live_;
    Clock::time_point started_;
    Clock::time_point shown_{};
};

// Forgets, once a re-check has checked, the pool's entries whose checks failed for
// --forget-after days.
void forgetFailed(const CommandLine& line, std::FILE* err)
{
    const auto db = openPoolDatabase(line.pool, false);
    const std::int64_t forgotten =
        forgetStale(*db, std::int64_t{line.forgetAfterDays} * 86400, poolNow());
    if (forgotten > 0)
        tell(err, line.pool,
             std::to_string(forgotten) + (forgotten == 1 ? " entry" : " entries") +
                 " dead at every check for " + std::to_string(line.forgetAfterDays) +
                 " days forgotten");
}

// The pool's checks most due, as jobs over finds added to the pipeline; at most --recheck-limit
// of them. A find never checked is tried with every protocol of the command line (or its own
// found out, once, with --protocols auto); an entry with its own. A find passed over (loopback,
// private or reserved, without --check-private) takes none of the limit.
std::vector<CheckJob> dueJobs(CheckPipeline& pipeline, const CommandLine& line)
{
    const auto db = openPoolDatabase(line.pool, false);
    const std::vector<Protocol> only =
        line.protocolsGiven && !line.detectProtocols ? line.protocols : std::vector<Protocol>{};
    const auto limit = static_cast<std::size_t>(line.recheckLimit.value_or(LLONG_MAX));
    std::unordered_map<std::uint64_t, std::size_t> index; // of the finds kept
    std::vector<CheckJob> jobs;
    // Where each find was seen, only where the output shows it.
    const bool withSources = line.format == OutputFormat::Csv ||
                             line.format == OutputFormat::Json || !line.outputDir.empty();
    dueChecks(*db, only, withSources, [&](const PoolDue& d) {
        auto at = index.find(d.address.key());
        if (at == index.end()) {
            FindsToCheck& finds = pipeline.knownFinds(d.source.empty() ? line.pool : d.source);
            if (!finds.add(d.address, d.login ? &*d.login : nullptr))
                return true; // counted by finds
            at = index.emplace(d.address.key(), finds.addresses().size() - 1).first;
        }
        if (d.protocol)
            jobs.push_back({at->second, *d.protocol, false});
        else if (line.detectProtocols)
            jobs.push_back({at->second, Protocol::Http, true});
        else
            for (const Protocol p : line.protocols)
                if (jobs.size() < limit)
                    jobs.push_back({at->second, p, false});
        return jobs.size() < limit;
    });
    return jobs;
}

// The checks of finds some of whose sources said their protocol: that protocol, and also the
// others of --protocols when it was given (not with auto: the source said what it speaks); a
// find no source spoke for, as the command line says. All go at once, the said ones first.
std::vector<CheckJob> saidJobs(const FindsToCheck& finds, const CommandLine& line)
{
    std::vector<CheckJob> jobs;
    for (std::size_t i = 0; i < finds.addresses().size(); ++i) {
        const std::vector<Protocol> said = finds.saidProtocols(i);
        if (said.empty() && line.detectProtocols) {
            jobs.push_back({i, Protocol::Http, true});
            continue;
        }
        for (const Protocol p : said)
            jobs.push_back({i, p, false});
        if (!said.empty() && (!line.protocolsGiven || line.detectProtocols))
            continue;
        for (const Protocol p : line.protocols)
            if (std::find(said.begin(), said.end(), p) == said.end())
                jobs.push_back({i, p, false});
    }
    return jobs;
}

// Gathers the finds the command line names into the pipeline: the ip:port lines of a list,
// the finds of local files, or those of a harvest of the sites file (with its progress and its
// report). Returns the exit status so far: 0, 2 when a file cannot be read (a list, sites or
// sources file ends the run there; the other files of a scan are still scanned), or that of a
// signal.
int gatherFinds(CheckPipeline& pipeline, const CommandLine& line, bool progress, std::FILE* err,
                std::vector<CheckJob>& jobs, SourceYield* yield, std::optional<LineReport>& report)
{
    switch (line.action) {
    case CommandLine::Action::Recheck:
        jobs = dueJobs(pipeline, line);
        return 0;
    case CommandLine::Action::CheckList: {
        const std::string name = inputName(line.checkList);
        // A bad line is named by its number alone: it may hold a password.
        pipeline.readList(line.checkList, [&](long number, std::string_view) {
            tell(err, name + ':' + std::to_string(number),
                 "not an ip:port, user:pass@ip:port or ip:port:user:pass");
        });
        return 0;
    }
    case CommandLine::Action::Scan:
        return pipeline.scan(line.operands, line.match,
                             [&](const Failure& f) { tell(err, f.what()); })
                   ? 0
                   : 2;
    default:
        break;
    }
    MemoryLineList sites;
    std::vector<SourceKind> kinds;
    if (!readHarvestLines(line, sites, kinds, err))
        return 2;
    HarvestSettings settings;
    try {
        settings = harvestSettingsWithCache(line);
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
    settings.kinds = std::move(kinds);
    // Made once the lines are read: a file that cannot be read leaves an old report as it was.
    if (yield)
        report.emplace(line.report, yield, true);
    LineProgress observer(
        {progress ? err : nullptr, line.jobs <= 1, nullptr, report ? &*report : nullptr, {}});
    bool completed = false;
    int signal = 0;
    {
        StopOnSignal stopper([&pipeline] { pipeline.stop(); });
        completed = pipeline.harvest(sites, settings, &observer);
        signal = stopper.received();
    }
    observer.finish();
    if (completed && pipeline.finds().anySaid())
        jobs = saidJobs(pipeline.finds(), line);
    return completed ? 0 : stoppedStatus(signal);
}

// The check of runCheck; its live attempts also go to kept, when given.
int checkFinds(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err,
               std::vector<LiveAttempt>* kept)
{
    CheckSettings settings = checkSettings(line);
    GeoDatabases geo;
    try {
        if (!line.judgeKey.empty())
            settings.key = readJudgeKey(line.judgeKey);
        for (const std::string& path : line.geoip)
            geo.open(path);
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
    // Every attempt is a socket: they must fit under the open-file limit.
    const std::uint64_t openFiles = raiseOpenFileLimit();
    settings.jobs = jobsUnderFileLimit(line.checkJobs, openFiles);
    if (settings.jobs < line.checkJobs)
        tell(err, "--check-jobs " + std::to_string(line.checkJobs) + " lowered to " +
                      std::to_string(settings.jobs) + ": at most " + std::to_string(openFiles) +
                      " files may be open");
    try {
        std::optional<ReportFile> report;
        if (!line.checkReport.empty())
            report.emplace(line.checkReport, "find\tprotocol\toutcome\treason\tms\texit\ttry");
        const CheckedColumns columns{line.integrity, !line.geoip.empty()};
        // Opened before the judge is asked: a pool that cannot be used ends the run first.
        std::optional<ProxyPool> pool;
        if (!line.pool.empty())
            pool.emplace(line.pool, line.action != CommandLine::Action::Recheck);
        std::optional<SortedFiles> files;
        if (!line.outputDir.empty())
            files.emplace(line.outputDir, columns);

        // Ctrl-C and SIGTERM stop the judge's ask, the harvest and the check as the window's
        // Stop does; a list or files are read as any program reads them, a signal ending it.
        CheckPipeline pipeline(settings, line.checkPrivate);
        const auto stop = [&pipeline] { pipeline.stop(); };
        // The judge first: no harvest is worth it when the finds cannot be checked.
        {
            StopOnSignal stopper(stop);
            try {
                pipeline.askJudge();
            } catch (const CheckError& e) {
                if (stopper.received() != 0)
                    return stoppedStatus(stopper.received());
                tell(err, line.judge->url, e.what());
                return 2;
            }
        }
        // Every sighting of a harvest or a scan goes to the pool as found; a list's finds, with
        // their credentials, once they are read.
        const bool harvesting =
            line.action == CommandLine::Action::Harvest || line.action == CommandLine::Action::Scan;
        std::optional<PooledFinds> sightings;
        if (pool && harvesting)
            sightings.emplace(nullptr, *pool, stop);
        // The harvest's report, a row a line: each source's yield is tallied on the way, and
        // the rows are written once the check has found the live ones.
        std::unordered_set<std::uint64_t> known;
        std::optional<SourceYield> yield;
        std::optional<LineReport> lineReport;
        if (!line.report.empty()) {
            if (pool)
                known = readKnownFinds(*openPoolDatabase(line.pool, false));
            yield.emplace(sightings ? &*sightings : nullptr, pool ? &known : nullptr, true);
        }
        if (yield)
            pipeline.copyFindsTo(&*yield);
        else if (sightings)
            pipeline.copyFindsTo(&*sightings);
        // A file of a scan that cannot be read costs only itself.
        std::vector<CheckJob> jobs; // of a re-check, or of finds whose sources said a protocol
        const int status =
            gatherFinds(pipeline, line, progress, err, jobs, yield ? &*yield : nullptr, lineReport);
        if (sightings)
            sightings->finish();
        if (status != 0 && line.action != CommandLine::Action::Scan) {
            // The lines worked before the stop are still reported, without live ones.
            if (lineReport)
                lineReport->finish();
            return status;
        }

        const FindsToCheck& finds = pipeline.finds();
        if (const int n = finds.notAddresses(); n > 0)
            tell(err, std::to_string(n) + (n == 1 ? " find is" : " finds are") +
                          " no address (an octet over 255, or port 0): not checked");
        if (const int n = finds.localOnes(); n > 0)
            tell(err, std::to_string(n) + " loopback, private or reserved " +
                          (n == 1 ? "address" : "addresses") +
                          " not checked (--check-private checks them)");

        OutputBuffer output(out);
        LiveOptions options{line.anonymity, line.maxMs, line.dropAltered,
                            line.countries, columns,    files ? &*files : nullptr};
        const bool rechecking = line.action == CommandLine::Action::Recheck;
        const bool byJobs = rechecking || !jobs.empty();
        // The order a find's live protocols print in: --protocols', then any a source said.
        std::vector<Protocol> order = rechecking ? kEveryProtocol : settings.protocols;
        if (byJobs)
            for (const Protocol p : kEveryProtocol)
                if (std::find(order.begin(), order.end(), p) == order.end())
                    order.push_back(p);
        LiveWriter writer(
            output, line.format, finds, order, [&pipeline] { pipeline.stop(); },
            std::move(options));
        std::size_t attempts = finds.addresses().size() * settings.protocols.size();
        if (byJobs) {
            // A find detected ends after an attempt for each protocol; a find has at most one
            // job a protocol, so no count passes four.
            std::vector<std::uint8_t> perFind(finds.addresses().size(), 0);
            attempts = 0;
            for (const CheckJob& job : jobs) {
                const std::size_t n = job.detect ? kEveryProtocol.size() : 1;
                perFind[job.find] = static_cast<std::uint8_t>(perFind[job.find] + n);
                attempts += n;
            }
            writer.expectAttempts(std::move(perFind));
        }
        if (pool && line.action == CommandLine::Action::CheckList) {
            const std::int64_t now = poolNow();
            for (std::size_t i = 0; i < finds.addresses().size(); ++i) {
                const auto login = finds.credentials().find(i);
                pool->recordFind(finds.addresses()[i],
                                 login == finds.credentials().end() ? nullptr : &login->second,
                                 finds.sourceOf(i), now);
            }
        }
        CheckRun run(writer, report ? &*report : nullptr, finds, progress ? err : nullptr, attempts,
                     pool ? &*pool : nullptr, geo.empty() ? nullptr : &geo, kept);
        bool completed = false;
        int signal = 0;
        {
            StopOnSignal stopper(stop);
            completed = byJobs ? pipeline.check(run, jobs) : pipeline.check(run);
            signal = stopper.received();
        }
        run.finish();
        if (const int n = run.judgeItself(); n > 0)
            tell(err, std::to_string(n) + (n == 1 ? " attempt was" : " attempts were") +
                          " at the judge's own address and port (the judge itself): not checked");
        if (const int n = run.unjudged(); n > 0)
            tell(err, std::to_string(n) + (n == 1 ? " attempt" : " attempts") +
                          " not judged: the judge turned every ask away for its caps (judge "
                          "busy); neither live nor dead, and not in the pool");
        // After a stop, the live ones known so far; after a full check, nothing is left.
        writer.printKnown();
        const bool printed = output.flush();
        // After a stop, or output that cannot be written, too: what was found so far is worth
        // keeping, whole.
        if (pool)
            pool->commit();
        if (rechecking)
            forgetFailed(line, err);
        if (files)
            files->write();
        if (!printed)
            throw output.failure();
        if (report)
            report->finish();
        if (lineReport)
            lineReport->finish(&run.liveFinds());
        return completed ? status : stoppedStatus(signal);
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

} // namespace

int runCheck(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err)
{
    return checkFinds(line, progress, out, err, nullptr);
}

int runCheck(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err,
             std::vector<LiveAttempt>& live)
{
    return checkFinds(line, progress, out, err, &live);
}

int runJudgeServer(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    JudgeServer::Settings settings;
    settings.address = line.judgeAddress;
    settings.port = line.judgePort;
    settings.perClient = line.judgePerClient;
    // Blocked before any server thread starts, so that only the wait below takes them.
    const EndingSignals ending;
    try {
        if (!line.judgeKey.empty()) {
            settings.key = loadOrMakeJudgeKey(line.judgeKey);
        } else {
            std::string path;
            settings.key = makeJudgeKeyFile(path);
            tell(err, "judge key written to " + path + " (give it to --check with --judge-key)");
        }
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
    try {
        raiseOpenFileLimit();
        JudgeServer judge(settings);
        std::fprintf(out, "%s\n", judge.url().c_str());
        if (std::fflush(out) != 0) {
            tell(err, "standard output", systemReason(errno));
            return 2;
        }
        ending.wait();
    } catch (const CheckError& e) {
        tell(err, "--judge-server", e.what());
        return 2;
    }
    return 0;
}

} // namespace quarrix
