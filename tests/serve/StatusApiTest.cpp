// The status API: each endpoint's answer and its filters over a table of upstreams, and the
// server that gives them, with its credentials, methods and limits, on 127.0.0.1.
#include "serve/StatusApi.h"
#include "base/Failure.h"
#include "serve/StatusAnswers.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarrix;
using namespace std::chrono_literals;

namespace {

Upstream upstream(const char* address, Protocol protocol, const char* country, std::int64_t ms)
{
    Upstream u;
    u.address = *parseProxyAddress(address);
    u.protocol = protocol;
    u.country = country;
    u.anonymity = "elite";
    u.milliseconds = ms;
    return u;
}

class StatusAnswersTest : public ::testing::Test {
protected:
    UpstreamTable table{{upstream("127.0.0.1:1001", Protocol::Socks5, "DE", 120),
                         upstream("127.0.0.1:1002", Protocol::Http, "", 80),
                         upstream("127.0.0.1:1003", Protocol::Socks5, "FR", 30)},
                        Rotation::Fastest};
    ServeCounters counters;
};

TEST_F(StatusAnswersTest, EachEndpointAnswersWithItsFilters)
{
    table.failed(2);
    table.failed(2);
    table.failed(2); // benched: served by none of them
    const struct {
        const char* target;
        int status;
        std::string body;
    } cases[] = {
        {"/get", 200,
         R"({"proxy":"127.0.0.1:1002","protocol":"http","country":null,"anonymity":"elite","ms":80})"
         "\n"},
        {"/get?protocol=socks5", 200,
         R"({"proxy":"127.0.0.1:1001","protocol":"socks5","country":"DE","anonymity":"elite","ms":120})"
         "\n"},
        {"/get?protocol=socks5&country=de", 200,
         R"({"proxy":"127.0.0.1:1001","protocol":"socks5","country":"DE","anonymity":"elite","ms":120})"
         "\n"},
        {"/get?country=FR", 404, "{\"error\":\"no live upstream of those asked for\"}\n"},
        {"/get?protocol=ftp", 400,
         "{\"error\":\"not a protocol: ftp (http, https, socks4, socks5)\"}\n"},
        {"/get?country=DEU", 400, "{\"error\":\"not a country code: DEU\"}\n"},
        {"/get?colour=red", 400, "{\"error\":\"not a filter: colour (protocol, country)\"}\n"},
        {"/count", 200, "{\"count\":2,\"benched\":1,\"total\":3}\n"},
        {"/count?protocol=http", 200, "{\"count\":1,\"benched\":1,\"total\":3}\n"},
        {"/all?protocol=socks5", 200,
         R"([{"proxy":"127.0.0.1:1001","protocol":"socks5","country":"DE","anonymity":"elite","ms":120}])"
         "\n"},
        {"/all?country=%46R", 200, "[]\n"},
        {"/nothing", 404,
         "{\"error\":\"no such page: /nothing (/get, /all, /count, /status, /upstreams, /)\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const ApiAnswer a = answerStatus(c.target, table, counters);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.type, "application/json");
        EXPECT_EQ(a.body, c.body);
    }
}

TEST_F(StatusAnswersTest, TheStatusHoldsTheFiguresAndThePageIsHtml)
{
    table.failed(0);
    table.succeeded(1);
    counters.open = 2;
    counters.served = 5;
    counters.failures = 1;
    counters.failovers = 3;
    counters.bytesUp = 10;
    counters.bytesDown = 20;
    counters.tookMs(3);
    counters.tookMs(30);
    counters.tookMs(9000);
    EXPECT_EQ(answerStatus("/status", table, counters).body,
              "{\"upstreams\":{\"total\":3,\"live\":3,\"benched\":0},\"clients\":2,"
              "\"connections\":0,\"requests\":5,\"failures\":1,\"failovers\":3,\"bytes_up\":10,"
              "\"bytes_down\":20,\"latency_ms\":{\"bounds\":[25,50,100,250,500,1000,2500,5000],"
              "\"counts\":[1,1,0,0,0,0,0,0,1]}}\n");
    const std::string upstreams = answerStatus("/upstreams", table, counters).body;
    EXPECT_NE(upstreams.find(R"("proxy":"127.0.0.1:1001")"), std::string::npos);
    EXPECT_NE(upstreams.find(R"("state":"serving","opened":0,"failed":1})"), std::string::npos)
        << upstreams;
    EXPECT_NE(upstreams.find(R"("state":"serving","opened":1,"failed":0})"), std::string::npos)
        << upstreams;
    const ApiAnswer page = answerStatus("/", table, counters);
    EXPECT_EQ(page.type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(page.body.find("http://"), std::string::npos) << "no asset from elsewhere";
    EXPECT_EQ(page.body.find("innerHTML"), std::string::npos) << "values go in as text";
}

TEST(StatusAnswers, TextsAreEscapedInJson)
{
    Upstream odd = upstream("127.0.0.1:1", Protocol::Http, "", 0);
    odd.anonymity = "a\"b\\c\n";
    UpstreamTable table({odd}, Rotation::RoundRobin);
    ServeCounters counters;
    EXPECT_NE(answerStatus("/get", table, counters).body.find(R"("anonymity":"a\"b\\c\u000a")"),
              std::string::npos);
}

// Sends bytes, reads until the server closes (or 3 s pass).
std::string ask(std::uint16_t port, const std::string& bytes)
{
    return quarrix::test::converse(port, bytes, {}, 0, 3s);
}

TEST(StatusApi, CredentialsMethodsAndLimitsAreKept)
{
    UpstreamTable table({upstream("127.0.0.1:1001", Protocol::Socks5, "DE", 1)},
                        Rotation::RoundRobin);
    ServeCounters counters;
    StatusApiSettings settings;
    settings.auth = ProxyCredentials{"alice", "s3cret"};
    settings.headTimeout = 300ms;
    StatusApi api(settings, table, counters);
    std::thread thread([&] { api.run(); });
    const std::string at = api.listening();
    const auto port = static_cast<std::uint16_t>(std::stoi(at.substr(at.rfind(':') + 1)));
    const std::string get = "GET /count HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    const struct {
        std::string request;
        std::string starts;
        std::string holds;
    } cases[] = {
        {get + "\r\n", "HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Basic"},
        {get + "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n", "HTTP/1.1 401 ", ""}, // alice:wrong
        {get + "Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n", "HTTP/1.1 200 OK\r\n",
         "{\"count\":1,"},
        {"HEAD /count HTTP/1.0\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n\r\n",
         "HTTP/1.0 200 OK\r\n", "Content-Length: 34\r\n"},
        {"DELETE /count HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 ",
         "Allow: GET"},
        {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431 ", ""},
        {"NOT HTTP\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /count HTTP/1.1\r\n", "", ""}, // never ends: closed after its time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        const std::string got = ask(port, c.request);
        EXPECT_EQ(got.rfind(c.starts, 0), 0u) << got;
        EXPECT_NE(got.find(c.holds), std::string::npos) << got;
        if (c.request.rfind("HEAD", 0) == 0) {
            EXPECT_EQ(got.find("{\"count\""), std::string::npos) << "no body to HEAD";
        }
    }
    // Two requests on one connection.
    const std::string twice =
        "GET /count HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"
        "GET /count HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic "
        "YWxpY2U6czNjcmV0\r\nConnection: close\r\n\r\n";
    const std::string both = ask(port, twice);
    EXPECT_NE(both.find("{\"count\":1,"), both.rfind("{\"count\":1,")) << both;
    api.stop();
    thread.join();

    StatusApiSettings open;
    open.address = "0.0.0.0";
    try {
        StatusApi refused(open, table, counters);
        ADD_FAILURE() << "listened beyond loopback without credentials";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("needs --serve-auth"), std::string::npos) << f.what();
    }
}

// A running API on 127.0.0.1, served on a thread of its own until the end of the test.
class RunningApi {
public:
    explicit RunningApi(StatusApiSettings settings)
        : table_({upstream("127.0.0.1:1001", Protocol::Socks5, "DE", 1)}, Rotation::RoundRobin),
          api_(std::move(settings), table_, counters_), thread_([this] { api_.run(); })
    {
        const std::string at = api_.listening();
        port_ = static_cast<std::uint16_t>(std::stoi(at.substr(at.rfind(':') + 1)));
    }
    ~RunningApi()
    {
        api_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    UpstreamTable table_;
    ServeCounters counters_;
    StatusApi api_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

TEST(StatusApi, AnswersOnlyTheHostsThatAreItsOwn)
{
    StatusApiSettings settings;
    settings.hosts = {"status.lan"};
    RunningApi api(settings);
    const std::string port = std::to_string(api.port());
    const std::string other = std::to_string(api.port() == 65535 ? 1 : api.port() + 1);
    const struct {
        std::string head; // after the request line
        const char* version;
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", "1.1", 200},
        {"Host: 127.0.0.1\r\n", "1.1", 200},
        {"Host: localhost\r\n", "1.1", 200},
        {"Host: LocalHost:" + port + "\r\n", "1.1", 200},
        {"Host: status.lan\r\n", "1.1", 200},
        {"Host: status.lan:" + port + "\r\n", "1.1", 200},
        {"", "1.0", 200}, // no Host: taken as its own address
        {"Host: attacker.invalid\r\n", "1.1", 421},
        {"Host: attacker.invalid:" + port + "\r\n", "1.1", 421},
        {"Host: 127.0.0.1.attacker.invalid\r\n", "1.1", 421},
        {"Host: localhost.attacker.invalid\r\n", "1.1", 421},
        {"Host: 127.0.0.1:" + other + "\r\n", "1.1", 421},
        {"Host: 127.0.0.1:\r\n", "1.1", 421},
        {"Host: 127.0.0.2\r\n", "1.1", 421},
        {"Host: [::1]\r\n", "1.1", 421}, // not the address it listens on
        {"Host: \r\n", "1.1", 421},
        {"", "1.1", 421},
        {"Host: localhost\r\nHost: attacker.invalid\r\n", "1.1", 421},
        {"Host: localhost\r\nHost: localhost\r\n", "1.1", 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.head);
        const std::string got = ask(api.port(), std::string("GET /all HTTP/") + c.version +
                                                    "\r\nOrigin: http://attacker.invalid\r\n" +
                                                    c.head + "Connection: close\r\n\r\n");
        ASSERT_GT(got.size(), 12u) << got;
        EXPECT_EQ(got.substr(9, 3), std::to_string(c.status)) << got;
        EXPECT_EQ(got.find("Access-Control-Allow-Origin"), std::string::npos) << got;
        if (c.status == 421) {
            EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
            EXPECT_EQ(got.find("127.0.0.1:1001"), std::string::npos) << "nothing of the upstreams";
        } else {
            EXPECT_NE(got.find("127.0.0.1:1001"), std::string::npos) << got;
        }
    }
}

TEST(StatusApi, AnIPv6AddressIsItsOwnHostInBrackets)
{
    StatusApiSettings settings;
    settings.address = "::1";
    std::optional<RunningApi> api;
    try {
        api.emplace(settings);
    } catch (const Failure& f) {
        GTEST_SKIP() << "no IPv6 loopback here: " << f.what();
    }
    const std::string port = std::to_string(api->port());
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"[::1]:" + port, 200}, {"[::1]", 200},  {"[0:0::1]", 200},  {"localhost", 200},
        {"::1", 421},           {"[::1]x", 421}, {"127.0.0.1", 421}, {"[::1]:" + port + "0", 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(api->port());
        to.sin6_addr = in6addr_loopback;
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(test::sendAll(fd, "GET /count HTTP/1.1\r\nHost: " + c.host +
                                          "\r\nConnection: close\r\n\r\n"));
        const std::string got = test::readUntilClosed(fd, 3s);
        ::close(fd);
        ASSERT_GT(got.size(), 12u) << got;
        EXPECT_EQ(got.substr(9, 3), std::to_string(c.status)) << got;
    }
}

// A connection to 127.0.0.1:port from the loopback address `from`, or -1.
int connectFrom(const char* from, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &at.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(StatusApi, IdleConnectionsLeaveRoomForRequests)
{
    RunningApi api(StatusApiSettings{});
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 6);
        const int fd = connectFrom(from.c_str(), api.port());
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // Eight ordinary requests, all sent before any answer is read; a few seconds for all.
    std::vector<int> asking;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectFrom("127.0.0.9", api.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::sendAll(
            fd, "GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
        asking.push_back(fd);
    }
    const auto end = std::chrono::steady_clock::now() + 8s;
    int answered = 0;
    for (const int fd : asking) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        const std::string got = test::readUntilClosed(fd, std::max(left, 1ms));
        answered += got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
                    got.find("\"upstreams\"") != std::string::npos;
        ::close(fd);
    }
    EXPECT_EQ(answered, 8);
    for (const int fd : idle)
        ::close(fd);
}

} // namespace
