#pragma once

#include "check/ProxyAddress.h"
#include "serve/ProxyServer.h"
#include "serve/UpstreamTable.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

struct StatusApiSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: one the system picks
    // Asked of every request (HTTP Basic); none: anyone may ask, and only a loopback address
    // may be listened on.
    std::optional<ProxyCredentials> auth;
    // Host names answered besides its own address and localhost (--serve-api-host).
    std::vector<std::string> hosts;
    // Connections at once, in all and from one address; beyond, the one idle longest leaves.
    int maxConnections = 256;
    int perClient = 32;
    // For the first byte of a request, and from there for its whole head.
    std::chrono::milliseconds idleTimeout{5'000};
    std::chrono::milliseconds headTimeout{5'000};
};

// The status and API of a rotating proxy over HTTP (answerStatus), on a thread of its own, so
// that it answers however busy the proxy is. Only requests naming it as their Host are answered
// (its own address, localhost, or one of settings.hosts), so that a page whose name was turned
// to this address cannot read it; others are told 421.
class StatusApi {
public:
    // Listens at once; throws Failure(address, reason) when it cannot, or when asked to listen
    // beyond loopback without auth.
    StatusApi(StatusApiSettings settings, UpstreamTable& table, const ServeCounters& counters);
    ~StatusApi();
    StatusApi(const StatusApi&) = delete;
    StatusApi& operator=(const StatusApi&) = delete;

    std::string listening() const; // address:port
    // Serves on the calling thread until stop().
    void run();
    // From any thread: ends run() at once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
