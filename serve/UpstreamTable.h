#pragma once

#include "check/Protocol.h"
#include "check/ProxyAddress.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quarrix {

// A live proxy that clients' connections are sent through.
struct Upstream {
    ProxyAddress address;
    Protocol protocol = Protocol::Http;
    std::optional<ProxyCredentials> login;
    std::string country;   // ISO code when known
    std::string anonymity; // when known
    std::string exit;
    std::optional<std::int64_t> asn;
    std::optional<bool> altered;
    std::int64_t milliseconds = 0;
};

// An upstream's health as the table keeps it.
struct UpstreamHealth {
    bool benched = false;
    int failuresInARow = 0;
    std::uint64_t opened = 0; // connections that went through it
    std::uint64_t failed = 0; // and those that failed through it, all told
};

// How the first upstream of a connection is chosen.
enum class Rotation {
    RoundRobin, // each in turn
    Random,
    Fastest, // the lowest milliseconds
    Sticky,  // the same for the same key (a client's address, or a session's name)
};

// The upstreams of a server and their health, shared by its connections (every call is safe
// from any thread). An upstream that fails kBenchAfter times in a row is benched: chosen no
// more until it is restored (when a re-check finds it live again).
class UpstreamTable {
public:
    static constexpr int kBenchAfter = 3;

    UpstreamTable(std::vector<Upstream> upstreams, Rotation rotation, std::uint64_t seed = 1);

    // The upstreams to try for one connection, at most count of them, the first as the
    // rotation chooses among those serving (of country, when one is given), then the next
    // ones, each once. Empty when none serves. A key is chosen by as a sticky rotation does,
    // whatever the table's rotation, when byKey.
    std::vector<std::size_t> pick(std::size_t count, std::string_view key = {},
                                  std::string_view country = {}, bool byKey = false);
    void succeeded(std::size_t upstream);
    // True when this failure benched it.
    bool failed(std::size_t upstream);
    void restore(std::size_t upstream);

    bool benched(std::size_t upstream) const;
    // Those benched now.
    std::vector<std::size_t> benchedOnes() const;
    std::size_t serving() const;
    // Each upstream's, in the table's order.
    std::vector<UpstreamHealth> health() const;
    std::size_t size() const { return upstreams_.size(); }
    const Upstream& at(std::size_t upstream) const { return upstreams_[upstream]; }

private:
    std::vector<Upstream> upstreams_;
    Rotation rotation_;
    mutable std::mutex mutex_;
    std::vector<int> failuresInARow_;
    std::vector<bool> benched_;
    std::vector<std::uint64_t> opened_;
    std::vector<std::uint64_t> failed_;
    std::size_t next_ = 0; // round-robin
    std::mt19937_64 random_;
    std::vector<std::size_t> byMs_; // the upstreams, fastest first
};

} // namespace quarrix
