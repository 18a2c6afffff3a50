#pragma once

#include "serve/ProxyServer.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace quarrix::test {

// A rotating proxy served on a thread of the test's own, stopped and joined at the end.
class RunningProxy {
public:
    RunningProxy(ServeSettings settings, UpstreamTable& table)
        : server(std::move(settings), table), thread([this] { server.run(); })
    {
    }
    ~RunningProxy()
    {
        server.stop(std::chrono::seconds(1));
        thread.join();
    }
    std::uint16_t port() const
    {
        const std::string at = server.listening();
        return static_cast<std::uint16_t>(std::stoi(at.substr(at.rfind(':') + 1)));
    }
    ProxyServer server;
    std::thread thread;
};

} // namespace quarrix::test
