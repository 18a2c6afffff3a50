#include "cli/ServeCommand.h"

#include "base/Failure.h"
#include "check/FileLimit.h"
#include "check/JudgeKey.h"
#include "check/ProxyChecker.h"
#include "cli/CheckCommand.h"
#include "cli/CommandSettings.h"
#include "cli/Message.h"
#include "pool/PoolDatabase.h"
#include "pool/PoolEntries.h"
#include "pool/ProxyPool.h"
#include "serve/ProxyServer.h"
#include "serve/StatusApi.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <pthread.h>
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

// Re-checks the benched upstreams through the judge every so often, on a thread of its own,
// and brings back those live again, every outcome going to the pool; without a judge, brings
// them back after the wait.
class BenchRecheck {
public:
    BenchRecheck(const CommandLine& line, UpstreamTable& table)
        : line_(line), table_(table), thread_([this] { loop(); })
    {
    }
    ~BenchRecheck()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (checker_)
                checker_->stop();
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    class Restore final : public CheckObserver {
    public:
        Restore(UpstreamTable& table, const std::vector<std::size_t>& which, ProxyPool* pool,
                const std::vector<ProxyAddress>& finds)
            : table_(table), which_(which), pool_(pool), finds_(finds)
        {
        }
        void attemptDone(const CheckAttempt& a) override
        {
            if (a.live)
                table_.restore(which_[a.find]);
            if (!pool_ || a.tries.empty())
                return;
            pool_->recordOutcome(poolOutcomeOf(a, finds_[a.find]));
        }

    private:
        UpstreamTable& table_;
        const std::vector<std::size_t>& which_;
        ProxyPool* pool_;
        const std::vector<ProxyAddress>& finds_;
    };

    void loop()
    {
        std::optional<ProxyPool> pool;
        std::optional<std::string> own;
        while (true) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, std::chrono::duration<double>(line_.recheckEvery),
                               [this] { return stopping_; });
                if (stopping_)
                    return;
            }
            const std::vector<std::size_t> benched = table_.benchedOnes();
            if (benched.empty())
                continue;
            // Without a judge to ask, a benched upstream is given another chance after the
            // wait: failures caused by clients must not keep the server without upstreams.
            if (!line_.judge) {
                for (const std::size_t i : benched)
                    table_.restore(i);
                continue;
            }
            try {
                CheckSettings settings = checkSettings(line_);
                if (!line_.judgeKey.empty())
                    settings.key = readJudgeKey(line_.judgeKey);
                std::vector<ProxyAddress> finds;
                CredentialsByFind logins;
                std::vector<CheckJob> jobs;
                for (const std::size_t i : benched) {
                    const Upstream& u = table_.at(i);
                    if (u.login)
                        logins.emplace(finds.size(), *u.login);
                    jobs.push_back({finds.size(), u.protocol, false});
                    finds.push_back(u.address);
                }
                ProxyChecker checker(settings);
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_)
                        return;
                    checker_ = &checker;
                }
                // Forgotten before the checker goes, however this round ends.
                struct Forget {
                    BenchRecheck& r;
                    ~Forget()
                    {
                        std::lock_guard lock(r.mutex_);
                        r.checker_ = nullptr;
                    }
                } forget{*this};
                if (!own)
                    own = checker.ownAddress();
                if (!pool)
                    pool.emplace(line_.pool, false);
                Restore restore(table_, benched, &*pool, finds);
                checker.run(finds, logins, jobs, *own, restore);
                pool->commit();
            } catch (const std::exception&) {
                // The judge or the pool failing now costs this round only.
            }
        }
    }

    const CommandLine& line_;
    UpstreamTable& table_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    ProxyChecker* checker_ = nullptr; // the round in progress, for a stop
    std::thread thread_;              // last: it starts once all above is made
};

// The outcomes of clients' connections, each through an upstream, handed from the server's
// thread without a wait and written to the pool on a thread of their own: a slow disk never
// stalls a relay. Past kMostWaiting outcomes waiting, the newest are dropped.
class OutcomeRecorder {
public:
    static constexpr std::size_t kMostWaiting = 100'000;

    OutcomeRecorder(const std::string& pool, const UpstreamTable& table)
        : table_(table), pool_(pool, false), thread_([this] { loop(); })
    {
    }
    ~OutcomeRecorder()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void record(std::size_t upstream, bool live, std::int64_t ms, const std::string& reason)
    {
        const Upstream& u = table_.at(upstream);
        PoolOutcome o;
        o.address = u.address;
        o.protocol = u.protocol;
        o.at = poolNow();
        o.live = live;
        o.milliseconds = ms;
        if (live) {
            // What the last check found stays: a client's connection learns none of it anew.
            o.anonymity = u.anonymity;
            o.exit = u.exit;
            o.country = u.country;
            o.asn = u.asn;
            o.altered = u.altered;
        } else {
            o.reason = reason;
        }
        std::lock_guard lock(mutex_);
        if (waiting_.size() < kMostWaiting)
            waiting_.push_back(std::move(o));
    }

private:
    void loop()
    {
        bool failed = false;
        while (true) {
            std::vector<PoolOutcome> now;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; });
                now.swap(waiting_);
                last = stopping_;
            }
            // A pool that failed once is written no more; serving goes on.
            try {
                // Written each round, not held for a batch to fill: the pool's other writers
                // (a re-check) see the outcomes in the order they came.
                if (!failed && !now.empty()) {
                    for (const PoolOutcome& o : now)
                        pool_.recordOutcome(o);
                    pool_.commit();
                }
            } catch (const std::exception&) {
                failed = true;
            }
            if (last)
                return;
        }
    }

    const UpstreamTable& table_;
    ProxyPool pool_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<PoolOutcome> waiting_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once all above is made
};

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
    // The signals are waited for below; blocked first, so that the server's thread never
    // takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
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
        int signal = 0;
        sigwait(&ending, &signal);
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
