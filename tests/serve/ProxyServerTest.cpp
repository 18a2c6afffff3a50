// The server's limits, with short time-outs: a head that does not come in time closes its
// connection, a client over the limit is closed at once while the others are served, and
// stop() ends run() with no connection open; clients are plain sockets on 127.0.0.1.
#include "serve/ProxyServer.h"
#include "tests/serve/RunningProxy.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace quarrix;
using namespace std::chrono_literals;

namespace {

int connectTo(std::uint16_t port)
{
    return quarrix::test::connectLoopback(port);
}

// What the peer sends until it closes, waiting at most limit; "open" when it did not close.
std::string untilClosed(int fd, std::chrono::milliseconds limit)
{
    bool closed = false;
    const std::string got = quarrix::test::readUntilClosed(fd, limit, &closed);
    return closed ? got : got + "open";
}

using Running = quarrix::test::RunningProxy;

TEST(ProxyServer, AHeadThatDoesNotComeInTimeClosesItsConnection)
{
    UpstreamTable table({}, Rotation::RoundRobin);
    ServeSettings settings;
    settings.headTimeout = 200ms;
    Running running(settings, table);
    const int slow = connectTo(running.port());
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::write(slow, "GET http://127.0.0.1/ HTTP/1.1\r\n", 32), 32); // never ends
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(untilClosed(slow, 3s), "") << "closed, without an answer";
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 150ms) << "not before its time";
    ::close(slow);
}

TEST(ProxyServer, AClientOverTheLimitIsClosedAtOnceAndTheOthersAreServed)
{
    UpstreamTable table({}, Rotation::RoundRobin); // none live: each is answered 503
    ServeSettings settings;
    settings.maxClients = 1;
    Running running(settings, table);
    const int held = connectTo(running.port()); // holds the one place, saying nothing
    ASSERT_GE(held, 0);
    std::this_thread::sleep_for(100ms);
    const int over = connectTo(running.port());
    ASSERT_GE(over, 0);
    EXPECT_EQ(untilClosed(over, 3s), "") << "closed before a byte is read";
    ::close(over);
    ::close(held);
    std::this_thread::sleep_for(100ms); // its place given back
    const int next = connectTo(running.port());
    ASSERT_GE(next, 0);
    const std::string request = "GET http://127.0.0.1/ HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::write(next, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(untilClosed(next, 3s).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
        << "served once a place is free";
    ::close(next);
}

TEST(ProxyServer, StopEndsRunAtOnceWhenNoConnectionIsOpen)
{
    UpstreamTable table({}, Rotation::RoundRobin);
    ProxyServer server(ServeSettings{}, table);
    std::thread thread([&] { server.run(); });
    std::this_thread::sleep_for(50ms);
    const auto begun = std::chrono::steady_clock::now();
    server.stop(5s);
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s) << "no grace to wait for";
}

} // namespace
