// The status API: each endpoint's answer and its filters over a table of upstreams, and the
// server that gives them, with its credentials, methods and limits, on 127.0.0.1.
#include "serve/StatusApi.h"
#include "base/Failure.h"
#include "serve/StatusAnswers.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    const std::string get = "GET /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const struct {
        std::string request;
        std::string starts;
        std::string holds;
    } cases[] = {
        {get + "\r\n", "HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Basic"},
        {get + "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n", "HTTP/1.1 401 ", ""}, // alice:wrong
        {get + "Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n", "HTTP/1.1 200 OK\r\n",
         "{\"count\":1,"},
        {"HEAD /count HTTP/1.1\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\nConnection: "
         "close\r\n\r\n",
         "HTTP/1.1 200 OK\r\n", "Content-Length: 34\r\n"},
        {"DELETE /count HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 ", "Allow: GET"},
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
    const std::string twice = "GET /count HTTP/1.1\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"
                              "GET /count HTTP/1.1\r\nAuthorization: Basic "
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

} // namespace
