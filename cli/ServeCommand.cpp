#include "cli/ServeCommand.h"

#include "base/Failure.h"
#include "check/FileLimit.h"
#include "cli/BenchRecheck.h"
#include "cli/CheckCommand.h"
#include "cli/CommandSettings.h"
#include "cli/Message.h"
#include "cli/OutcomeRecorder.h"
#include "cli/StopOnSignal.h"
#include "pool/PoolDatabase.h"
#include "pool/PoolEntries.h"
#include "pool/ProxyPool.h"
#include "serve/ProxyServer.h"
#include "serve/StatusApi.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <unistd.h>

namespace quarrix {

namespace {

Rotation rotationNamed(const std::string& name)
{
    if (name == "random")
        return Rotation::Random;
    if (name == "fastest")
        return Rotation::Fastest;
    if (name == "sticky")
        return Rotation::Sticky;
    return Rotation::RoundRobin;
}

// The filters of line for the upstreams served: live at their last check; any protocol when
// detection checked each find in what it speaks.
PoolFilter servedFilter(const CommandLine& line)
{
    PoolFilter filter = poolFilter(line);
    filter.live = true;
    if (line.detectProtocols)
        filter.protocols.clear();
    return filter;
}

// The pool's entries live at their last check, wanted by the filters, best first.
std::vector<Upstream> liveUpstreams(const CommandLine& line)
{
    const auto db = openPoolDatabase(line.pool, false);
    std::vector<Upstream> out;
    readPoolEntries(*db, servedFilter(line), false, [&](const PoolEntry& e) {
        Upstream u;
        u.address = e.address;
        u.protocol = e.protocol;
        u.login = e.login;
        u.country = e.country;
        u.anonymity = e.anonymity;
        u.exit = e.exit;
        u.asn = e.asn;
        u.altered = e.altered;
        u.milliseconds = e.recent.medianMs.value_or(0);
        out.push_back(std::move(u));
    });
    return out;
}

// The live attempts of this run's check that the filters want, chosen and ordered as the
// pool's entries are, each as an entry after that one check: the fastest first, then in the
// order they ended.
std::vector<Upstream> checkedUpstreams(const CommandLine& line, std::vector<LiveAttempt> live)
{
    const PoolFilter filter = servedFilter(line);
    std::vector<Upstream> out;
    for (LiveAttempt& a : live) {
        PoolEntry e;
        e.address = a.address;
        e.protocol = a.protocol;
        e.recent = RecentSummary{1, 1, true, a.milliseconds};
        e.anonymity = a.anonymity;
        e.country = a.country;
        e.lastChecked = filter.now;
        e.lastSeen = filter.now; // in the list or the harvest just read
        if (!filter.wants(e))
            continue;
        Upstream u;
        u.address = a.address;
        u.protocol = a.protocol;
        u.login = std::move(a.login);
        u.country = std::move(a.country);
        u.anonymity = std::move(a.anonymity);
        u.exit = std::move(a.exit);
        u.asn = a.asn;
        u.altered = a.altered;
        u.milliseconds = a.milliseconds;
        out.push_back(std::move(u));
    }
    std::stable_sort(out.begin(), out.end(), [](const Upstream& x, const Upstream& y) {
        return x.milliseconds < y.milliseconds;
    });
    return out;
}

// Checks the list, or the harvest, of line (into its pool, when it names one), printing
// nothing of the live ones, which go to live. Returns the check's exit status.
int checkFirst(const CommandLine& line, std::FILE* err, std::vector<LiveAttempt>& live)
{
    CommandLine checking = line;
    checking.action =
        line.checkList.empty() ? CommandLine::Action::Harvest : CommandLine::Action::CheckList;
    checking.format = OutputFormat::Plain;
    std::FILE* nowhere = std::fopen("/dev/null", "w");
    if (!nowhere)
        throw Failure("/dev/null", systemReason(errno));
    const int status =
        runCheck(checking, !line.quiet && ::isatty(::fileno(err)), nowhere, err, live);
    std::fclose(nowhere);
    return status;
}

} // namespace

int runServe(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    // Blocked before any server thread starts, so that only the wait below takes them.
    const EndingSignals ending;
    try {
        // Upstreams checked first are those this run's check found live, held in memory; a
        // pool given keeps the check too.
        std::vector<Upstream> upstreams;
        if (line.check || !line.checkList.empty()) {
            std::vector<LiveAttempt> live;
            // Ctrl-C and SIGTERM end the check as they end any check (its own thread takes
            // them, blocked as they are here).
            const int status = checkFirst(line, err, live);
            if (status != 0)
                return status;
            upstreams = checkedUpstreams(line, std::move(live));
        } else {
            upstreams = liveUpstreams(line);
        }
        UpstreamTable table(std::move(upstreams), rotationNamed(line.rotate),
                            static_cast<std::uint64_t>(poolNow()));
        ServeSettings settings;
        settings.address = line.serveAddress;
        settings.port = line.servePort;
        settings.auth = line.serveAuth;
        settings.retries = line.retries;
        settings.rotateEvery = line.rotateEvery;
        settings.maxClients = line.serveMaxClients;
        settings.perClient = line.servePerClient;
        settings.upstreamTimeout = std::chrono::milliseconds(
            std::max(1LL, static_cast<long long>(line.upstreamTimeout * 1000)));
        // Every client and its upstream are two files, beside the spare ones and the one a
        // client over the limit takes until it is closed.
        const std::uint64_t files = raiseOpenFileLimit();
        const std::uint64_t room =
            files > kSpareDescriptors + 3 ? (files - kSpareDescriptors - 1) / 2 : 1;
        settings.maxClients =
            static_cast<int>(std::min<std::uint64_t>(std::uint64_t(settings.maxClients), room));
        if (line.verbose)
            settings.log = [err](const std::string& text) { tell(err, text); };
        // Without a pool, the outcomes are the table's alone.
        std::optional<OutcomeRecorder> recorder;
        if (!line.pool.empty()) {
            recorder.emplace(line.pool, table);
            settings.upstreamOutcome = [&recorder](std::size_t upstream, bool live, std::int64_t ms,
                                                   const std::string& reason) {
                recorder->record(upstream, live, ms, reason);
            };
        }
        ProxyServer server(settings, table);
        std::optional<StatusApi> api;
        if (line.serveApi) {
            StatusApiSettings apiSettings;
            apiSettings.address = line.serveApiAddress;
            apiSettings.port = line.serveApiPort;
            apiSettings.auth = line.serveAuth;
            apiSettings.hosts = line.serveApiHosts;
            api.emplace(apiSettings, table, server.counters());
        }
        std::fprintf(out, "serving on %s with %zu upstream%s\n", server.listening().c_str(),
                     table.size(), table.size() == 1 ? "" : "s");
        if (api) {
            // An IPv6 address is written in brackets in a URL.
            std::string at = api->listening();
            if (std::count(at.begin(), at.end(), ':') > 1)
                at = '[' + at.substr(0, at.rfind(':')) + ']' + at.substr(at.rfind(':'));
            std::fprintf(out, "status on http://%s/\n", at.c_str());
        }
        if (std::fflush(out) != 0) {
            tell(err, "standard output", systemReason(errno));
            return 2;
        }
        BenchRecheck recheck(line, table);
        std::thread serving([&server] { server.run(); });
        std::thread answering([&api] {
            if (api)
                api->run();
        });
        ending.wait();
        server.stop(std::chrono::seconds(5));
        serving.join();
        if (api)
            api->stop();
        answering.join();
        return 0;
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

} // namespace quarrix
