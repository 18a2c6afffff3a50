#pragma once

#include "pool/ProxyPool.h"
#include "serve/UpstreamTable.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarrix {

// The outcomes of clients' connections, each through an upstream, handed from the server's
// thread without a wait and written to the pool on a thread of their own: a slow disk never
// stalls a relay. Past kMostWaiting outcomes waiting, the newest are dropped. They go to the
// pool as uses, never as checks: a connection fails for its target as often as for its
// upstream, so it says nothing of whether the upstream is live.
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

    // The time and the reason are the server's log's: a use is counted, not described.
    void record(std::size_t upstream, bool live, std::int64_t /*ms*/, const std::string& /*reason*/)
    {
        const Upstream& u = table_.at(upstream);
        PoolUse use{u.address, u.protocol, poolNow(), !live};
        std::lock_guard lock(mutex_);
        if (waiting_.size() < kMostWaiting)
            waiting_.push_back(use);
    }

private:
    void loop()
    {
        bool failed = false;
        while (true) {
            std::vector<PoolUse> now;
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
                    for (const PoolUse& use : now)
                        pool_.recordUse(use);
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
    std::vector<PoolUse> waiting_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once all above is made
};

} // namespace quarrix
