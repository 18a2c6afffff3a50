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

// The pool's entries live at their last check, wanted by the filters, best first; of those
// checked since, when given.
std::vector<Upstream> liveUpstreams(const CommandLine& line,
                                    std::optional<std::int64_t> checkedSince)
{
    PoolFilter filter = poolFilter(line);
    filter.live = true;
    filter.checkedSince = checkedSince;
    // Detection checked each find in what it speaks: any of them is served.
    if (line.detectProtocols)
        filter.protocols.clear();
    const auto db = openPoolDatabase(line.pool, false);
    std::vector<Upstream> out;
    readPoolEntries(*db, filter, false, [&](const PoolEntry& e) {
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

// A folder of its own for a pool of this run only, removed with what is in it.
class ScratchPool {
public:
    ScratchPool()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarrix-serve-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw Failure(pattern, systemReason(errno));
        folder_ = pattern;
    }
    ~ScratchPool()
    {
        for (const char* end : {"", "-wal", "-shm", "-journal"})
            std::remove((file() + end).c_str());
        ::rmdir(folder_.c_str());
    }
    ScratchPool(const ScratchPool&) = delete;
    ScratchPool& operator=(const ScratchPool&) = delete;
    std::string file() const { return folder_ + "/pool.sqlite"; }

private:
    std::string folder_;
};

// Checks the list, or the harvest, of line into its pool, printing nothing of the live ones.
// Returns the check's exit status.
int checkFirst(const CommandLine& line, std::FILE* err)
{
    CommandLine checking = line;
    checking.action =
        line.checkList.empty() ? CommandLine::Action::Harvest : CommandLine::Action::CheckList;
    checking.format = OutputFormat::Plain;
    std::FILE* nowhere = std::fopen("/dev/null", "w");
    if (!nowhere)
        throw Failure("/dev/null", systemReason(errno));
    const int status = runCheck(checking, !line.quiet && ::isatty(::fileno(err)), nowhere, err);
    std::fclose(nowhere);
    return status;
}

} // namespace

int runServe(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    // Blocked before any server thread starts, so that only the wait below takes them.
    const EndingSignals ending;
    try {
        // Upstreams checked first are those of this run's check, in the pool given or in one
        // of the run's own.
        std::optional<ScratchPool> scratch;
        CommandLine served = line;
        std::optional<std::int64_t> checkedSince;
        if (line.check || !line.checkList.empty()) {
            if (served.pool.empty()) {
                scratch.emplace();
                served.pool = scratch->file();
            }
            checkedSince = poolNow();
            // Ctrl-C and SIGTERM end the check as they end any check (its own thread takes
            // them, blocked as they are here).
            const int status = checkFirst(served, err);
            if (status != 0)
                return status;
        }
        UpstreamTable table(liveUpstreams(served, checkedSince), rotationNamed(line.rotate),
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
        // A pool of this run's own is not kept: its outcomes would be read by no one.
        std::optional<OutcomeRecorder> recorder;
        if (!scratch) {
            recorder.emplace(served.pool, table);
            settings.upstreamOutcome = [&recorder](std::size_t upstream, bool live, std::int64_t ms,
                                                   const std::string& reason) {
                recorder->record(upstream, live, ms, reason);
            };
        }
        ProxyServer server(settings, table);
        std::optional<StatusApi> api;
        if (line.serveApi)
            api.emplace(StatusApiSettings{line.serveApiAddress, line.serveApiPort, line.serveAuth},
                        table, server.counters());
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
        BenchRecheck recheck(served, table);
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
