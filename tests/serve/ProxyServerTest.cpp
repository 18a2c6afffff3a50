// The server's limits, with short time-outs: a head that does not come in time closes its
// connection, a client over the limit is closed at once while the others are served, and
// stop() ends run() with no connection open; clients are plain sockets on 127.0.0.1.
#include "serve/ProxyServer.h"
#include "tests/serve/RunningProxy.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A connection to the server from a loopback address of its own (127.0.0.x), or -1.
int connectFrom(const char* from, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &at.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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

// Slow heads from a few addresses fill every place; an ordinary client of another address
// still takes one (the biggest address's slowest head gives way), however many wait.
TEST(ProxyServer, SlowHeadsFromFewAddressesLeaveRoomForAnyOther)
{
    UpstreamTable table({}, Rotation::RoundRobin); // none live: each is answered 503
    ServeSettings settings;
    settings.maxClients = 20;
    Running running(settings, table);
    std::vector<int> slow;
    for (int i = 0; i < 30; ++i) {
        const int fd = connectFrom(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", running.port());
        ASSERT_GE(fd, 0);
        // A head begun, never ended.
        ASSERT_EQ(::write(fd, "GET http://127.0.0.1/ HTTP/1.1\r\nX:", 35), 35);
        slow.push_back(fd);
    }
    for (int waited = 0; running.server.counters().open < 20 && waited < 500; ++waited)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(running.server.counters().open, 20) << "every place taken by the slow heads";
    const std::string request = "GET http://127.0.0.1/ HTTP/1.1\r\n\r\n";
    for (int i = 0; i < 10; ++i) {
        const int fd = connectFrom("127.0.0.9", running.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        EXPECT_EQ(untilClosed(fd, 5s).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
            << "ordinary request " << i;
        ::close(fd);
    }
    for (const int fd : slow)
        ::close(fd);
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
