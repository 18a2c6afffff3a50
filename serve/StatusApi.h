#pragma once

#include "check/ProxyAddress.h"
#include "serve/ProxyServer.h"
#include "serve/UpstreamTable.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quarrix {

struct StatusApiSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: one the system picks
    // Asked of every request (HTTP Basic); none: anyone may ask, and only a loopback address
    // may be listened on.
    std::optional<ProxyCredentials> auth;
    int maxConnections = 256;
    std::chrono::milliseconds headTimeout{10'000};
};

// The status and API of a rotating proxy over HTTP (answerStatus), on a thread of its own, so
// that it answers however busy the proxy is.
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
