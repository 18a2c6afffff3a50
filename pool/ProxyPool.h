#pragma once

#include "check/Protocol.h"
#include "check/ProxyAddress.h"
#include "check/ProxyChecker.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// One outcome of a check of a (find, protocol) pair, as the pool keeps it.
struct PoolOutcome {
    ProxyAddress address;
    Protocol protocol = Protocol::Http;
    std::int64_t at = 0; // seconds since the epoch
    bool live = false;
    std::string reason; // when dead
    std::int64_t milliseconds = 0;
    std::string anonymity; // when live
    std::string exit;
    std::string country;
    std::optional<std::int64_t> asn;
    std::optional<bool> altered; // when the page was fetched
};

// One use of an entry by a rotating proxy: a client's connection through it, which failed or
// not. Uses are kept apart from checks and change nothing a check says.
struct PoolUse {
    ProxyAddress address;
    Protocol protocol = Protocol::Http;
    std::int64_t at = 0; // seconds since the epoch
    bool failed = false;
};

// An attempt of a check as the pool keeps it, the one way every check comes to the pool: live
// facts only when live, the exit's country and ASN when a database gave them (when none did,
// the entry keeps those it had), altered only when the page was fetched.
PoolOutcome poolOutcomeOf(const CheckAttempt& attempt, const ProxyAddress& address,
                          std::string_view country = {},
                          std::optional<std::int64_t> asn = std::nullopt);

// A pool of proxies in one SQLite file, shared by runs at once (WAL, a busy time-out): every
// find with the sources it was seen in, every check of each (find, protocol) pair. Rows are
// gathered in memory and written in batches, one transaction each, so that many outcomes a
// second are kept and the file is locked only while one is written: a batch is handed to a
// thread of the pool's own, which writes it, when it is full, at the next row once it is older
// than a moment, and at commit(); one in flight when the process dies is lost whole, never
// half. The calls are the recording thread's: one thread at a time.
class ProxyPool {
public:
    // Opens the pool, made when missing (mode 0600: it may hold passwords). Throws Failure(path,
    // reason) for a file that is not SQLite, damaged, of another program or a newer version.
    // Without create, a missing file is refused too.
    explicit ProxyPool(const std::string& path, bool create = true);
    // Writes the batches handed over; drops the one being gathered.
    ~ProxyPool();
    ProxyPool(const ProxyPool&) = delete;
    ProxyPool& operator=(const ProxyPool&) = delete;

    // Each throws the Failure of a batch written earlier: once one is lost, nothing more is
    // recorded.
    void recordFind(const ProxyAddress& address, const ProxyCredentials* login,
                    std::string_view source, std::int64_t at);
    void recordOutcome(const PoolOutcome& outcome);
    // Counted beside the entry; a use of an entry the pool does not hold is dropped.
    void recordUse(const PoolUse& use);
    // Writes what is gathered and waits for every batch. Throws Failure.
    void commit();

    // The batch's bounds.
    static constexpr int kBatchRows = 2000;
    static constexpr std::chrono::milliseconds kBatchAge{500};

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Seconds since the epoch, now.
std::int64_t poolNow();

} // namespace quarrix
