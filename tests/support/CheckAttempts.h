#pragma once

#include "check/ProxyChecker.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quarrix::test {

// Every attempt, as the checker reports it.
class CheckAttempts final : public CheckObserver {
public:
    void attemptDone(const CheckAttempt& a) override
    {
        std::lock_guard lock(mutex_);
        all.push_back(a);
        changed_.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return all.size() >= count; });
    }
    // Read once the check has ended.
    std::vector<CheckAttempt> all;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// 127.0.0.1:port, as a find.
inline ProxyAddress loopbackFind(quint16 port)
{
    return *parseProxyAddress("127.0.0.1:" + std::to_string(port));
}

} // namespace quarrix::test
