#pragma once

#include "check/JudgeKey.h"
#include "check/ProxyChecker.h"
#include "cli/CommandLine.h"
#include "cli/CommandSettings.h"
#include "pool/ProxyPool.h"
#include "serve/UpstreamTable.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarrix {

// Re-checks the benched upstreams through the judge every so often, on a thread of its own,
// and brings back those live again, every outcome going to the pool as a check (without a
// country or an ASN: the entries keep theirs); without a judge, brings them back after the
// wait.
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
                // Without a pool, the upstreams were checked in memory: only the table hears.
                if (!pool && !line_.pool.empty())
                    pool.emplace(line_.pool, false);
                Restore restore(table_, benched, pool ? &*pool : nullptr, finds);
                checker.run(finds, logins, jobs, *own, restore);
                if (pool)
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

} // namespace quarrix
