#pragma once

#include "check/ProxyAddress.h"
#include "serve/UpstreamTable.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarrix {

struct ServeSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: one the system picks
    // Clients must give these (HTTP Basic, SOCKS5 user and password); none: anyone may, and
    // only a loopback address may be listened on.
    std::optional<ProxyCredentials> auth;
    int retries = 3; // upstreams tried for one connection, or one request
    // A kept-alive HTTP client's connection goes on through the same upstream; with N, a new
    // one is chosen every N requests (1: each request).
    int rotateEvery = 0;
    std::chrono::milliseconds upstreamTimeout{10'000};
    // From the connection's start to its whole head, however the bytes trickle; the first
    // byte, and a SOCKS5 login once asked for, have shorter deadlines within it.
    std::chrono::milliseconds headTimeout{10'000};
    std::chrono::milliseconds firstByteTimeout{5'000};
    std::chrono::milliseconds loginTimeout{5'000};
    std::chrono::milliseconds idleTimeout{60'000};
    std::size_t maxHead = 64 * 1024;
    // Connections in all and from one address; when all are taken, a kept-alive one idle
    // longest makes room, or a slow head of the address holding the most (ClientCaps).
    int maxClients = 1024;
    int perClient = 256;
    // Told a line for each client connection as it ends (client, target, upstream, outcome,
    // bytes, milliseconds), on the server's thread; never a password. None: nothing is told.
    std::function<void(const std::string&)> log;
    // Told, for each upstream a connection tried (its index in the table), whether the way
    // opened through it, in how many milliseconds, and why not; not told of failures of the
    // target. On the server's thread: it must not wait.
    std::function<void(std::size_t, bool, std::int64_t, const std::string&)> upstreamOutcome;
};

// What the server has done, for its status.
struct ServeCounters {
    // The upper bounds, in milliseconds, of the latency histogram's buckets; the last bucket
    // holds the rest.
    static constexpr std::array<std::int64_t, 8> kLatencyBounds{25,  50,   100,  250,
                                                                500, 1000, 2500, 5000};

    std::atomic<int> open{0}; // client connections now
    std::atomic<std::uint64_t> connections{0};
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> failures{0};  // clients answered with a failure
    std::atomic<std::uint64_t> failovers{0}; // upstreams given up for the next
    std::atomic<std::uint64_t> bytesUp{0};   // from clients to upstreams
    std::atomic<std::uint64_t> bytesDown{0};
    // The time from a client's request to the way opened through an upstream, of each
    // connection served.
    std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> latency{};

    void tookMs(std::int64_t ms)
    {
        std::size_t at = 0;
        while (at < kLatencyBounds.size() && ms > kLatencyBounds[at])
            ++at;
        ++latency[at];
    }
};

// A rotating proxy: clients speak HTTP proxy (absolute form and CONNECT), SOCKS5 or SOCKS4/4a
// on one port, told apart by their first byte; each connection goes through an upstream of
// the table, the next one tried when one fails before any byte reached the client.
class ProxyServer {
public:
    // Listens at once; throws Failure(address, reason) when it cannot, or when it is asked to
    // listen beyond loopback without auth.
    ProxyServer(ServeSettings settings, UpstreamTable& upstreams);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // address:port, as listened on.
    std::string listening() const;
    const ServeCounters& counters() const;
    // Serves on the calling thread until stop() has ended it.
    void run();
    // From any thread: stops accepting, lets open connections go on for up to grace, then
    // ends run().
    void stop(std::chrono::milliseconds grace);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
