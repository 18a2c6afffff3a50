#include "cli/ServeCommand.h"

#include "base/Failure.h"
#include "check/FileLimit.h"
#include "cli/Message.h"
#include "pool/PoolDatabase.h"
#include "pool/PoolEntries.h"
#include "pool/ProxyPool.h"
#include "serve/ProxyServer.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>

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

// The pool's entries live at their last check, wanted by the filters, best first.
std::vector<Upstream> liveUpstreams(const CommandLine& line)
{
    PoolFilter filter;
    filter.live = true;
    if (line.protocolsGiven)
        filter.protocols = line.protocols;
    for (const Anonymity a : line.anonymity)
        filter.anonymity.emplace_back(anonymityName(a));
    filter.countries = line.countries;
    filter.maxMs = line.maxMs;
    filter.minUptime = line.minUptime;
    filter.now = poolNow();
    const auto db = openPoolDatabase(line.pool, false);
    std::vector<Upstream> out;
    readPoolEntries(*db, filter, false, [&](const PoolEntry& e) {
        Upstream u;
        u.address = e.address;
        u.protocol = e.protocol;
        u.login = e.login;
        u.country = e.country;
        u.anonymity = e.anonymity;
        u.milliseconds = e.recent.medianMs.value_or(0);
        out.push_back(std::move(u));
    });
    return out;
}

} // namespace

int runServe(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    // The signals are waited for below; blocked first, so that the server's thread never
    // takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        UpstreamTable table(liveUpstreams(line), rotationNamed(line.rotate),
                            static_cast<std::uint64_t>(poolNow()));
        ServeSettings settings;
        settings.address = line.serveAddress;
        settings.port = line.servePort;
        settings.auth = line.serveAuth;
        settings.retries = line.retries;
        settings.upstreamTimeout =
            std::chrono::milliseconds(static_cast<long long>(line.upstreamTimeout * 1000));
        // Every client and its upstream are two files.
        const std::uint64_t files = raiseOpenFileLimit();
        settings.maxClients = static_cast<int>(std::min<std::uint64_t>(
            std::uint64_t(settings.maxClients), files > 64 ? (files - 32) / 2 : 16));
        if (line.verbose)
            settings.log = [err](const std::string& text) { tell(err, text); };
        ProxyServer server(settings, table);
        std::fprintf(out, "serving on %s with %zu upstream%s\n", server.listening().c_str(),
                     table.size(), table.size() == 1 ? "" : "s");
        if (std::fflush(out) != 0) {
            tell(err, "standard output", systemReason(errno));
            return 2;
        }
        std::thread serving([&server] { server.run(); });
        int signal = 0;
        sigwait(&ending, &signal);
        server.stop(std::chrono::seconds(5));
        serving.join();
        return 0;
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

} // namespace quarrix
