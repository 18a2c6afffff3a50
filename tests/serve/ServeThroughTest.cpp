// Clients through the server in process: each inbound protocol through each kind of upstream,
// the words of a user name (a session kept on one upstream, a country), failover past an
// upstream that stalls or answers CONNECT with 403, and the outcome told of each upstream
// tried; the upstreams are the tests' proxies on 127.0.0.1, the target a scripted server.
#include "serve/ProxyServer.h"
#include "tests/serve/RunningProxy.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestProxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quarrix;
using namespace std::chrono_literals;
using quarrix::test::ScriptedServer;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;

namespace {

using quarrix::test::converse;

Upstream upstreamOf(const TestProxy& proxy, Protocol protocol, bool login = false)
{
    Upstream u;
    u.address = *parseProxyAddress(proxy.address().toStdString());
    u.protocol = protocol;
    if (login)
        u.login = ProxyCredentials{quarrix::test::kTestUser, quarrix::test::kTestPassword};
    return u;
}

using Running = quarrix::test::RunningProxy;

std::string portBytes(std::uint16_t port)
{
    return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

enum class Client { Plain, Connect, Socks5, Socks4 };

// What each client sends, and how much of the server's answer comes before the target's.
struct Ask {
    std::string first;
    std::string then;
    std::size_t after = 0;
};

Ask ask(Client client, std::uint16_t target, const std::string& user = {})
{
    const std::string at = "127.0.0.1:" + std::to_string(target);
    const std::string get = "GET /page HTTP/1.1\r\nHost: " + at + "\r\nConnection: close\r\n\r\n";
    switch (client) {
    case Client::Plain:
        return {"GET http://" + at + "/page HTTP/1.1\r\nHost: " + at +
                    "\r\nProxy-Connection: keep-alive\r\nConnection: close\r\n" +
                    (user.empty() ? "" : "Proxy-Authorization: Basic " + user + "\r\n") + "\r\n",
                {},
                0};
    case Client::Connect:
        return {"CONNECT " + at + " HTTP/1.1\r\nHost: " + at + "\r\n\r\n", get, 39};
    case Client::Socks5:
        return {std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) + portBytes(target),
                get, 12};
    case Client::Socks4:
        return {std::string("\x04\x01", 2) + portBytes(target) +
                    std::string("\x7f\x00\x00\x01\x00", 5),
                get, 8};
    }
    return {};
}

class ServeThrough : public ::testing::Test {
protected:
    ServeThrough()
    {
        destination.route("/page", {ScriptedServer::ok("the page"), ScriptedServer::Then::Close});
    }
    ScriptedServer destination;
};

TEST_F(ServeThrough, EachClientGoesThroughEachKindOfUpstream)
{
    const struct {
        Kind kind;
        Protocol protocol;
        bool login;
    } upstreams[] = {
        {Kind::Elite, Protocol::Http, false},        {Kind::Connect, Protocol::Https, false},
        {Kind::HttpPassword, Protocol::Https, true}, {Kind::Socks4, Protocol::Socks4, false},
        {Kind::Socks5, Protocol::Socks5, false},     {Kind::Socks5Password, Protocol::Socks5, true},
    };
    const struct {
        Client client;
        const char* name;
        std::string opened; // the server's own answer before the target's
    } clients[] = {
        {Client::Plain, "plain", ""},
        {Client::Connect, "CONNECT", "HTTP/1.1 200 Connection established\r\n\r\n"},
        {Client::Socks5, "SOCKS5", std::string("\x05\x00\x05\x00\x00\x01", 6)},
        {Client::Socks4, "SOCKS4", std::string("\x00\x5a", 2)},
    };
    for (const auto& up : upstreams) {
        TestProxy proxy(up.kind);
        UpstreamTable table({upstreamOf(proxy, up.protocol, up.login)}, Rotation::RoundRobin);
        Running running(ServeSettings{}, table);
        for (const auto& c : clients) {
            SCOPED_TRACE(std::string(c.name) + " through " + protocolName(up.protocol) +
                         (up.login ? " with a login" : ""));
            const Ask a = ask(c.client, destination.port());
            const std::string got = converse(running.port(), a.first, a.then, a.after);
            if (up.protocol == Protocol::Http && c.client != Client::Plain) {
                // An HTTP proxy carries no tunnel: none is left to carry it (the SOCKS replies,
                // which say no more, are the next test's).
                if (c.client == Client::Connect) {
                    EXPECT_EQ(got.rfind("HTTP/1.1 503 ", 0), 0u) << got;
                    EXPECT_NE(got.find("no live upstream"), std::string::npos) << got;
                }
                continue;
            }
            EXPECT_EQ(got.rfind(c.opened, 0), 0u) << got;
            EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
            EXPECT_NE(got.find("the page"), std::string::npos) << got;
        }
    }
}

// The SOCKS failure replies carry no reason: the test above looks for one on HTTP only.
TEST_F(ServeThrough, ATunnelThroughAnHttpOnlyUpstreamIsRefusedInEachClientsOwnWords)
{
    TestProxy proxy(Kind::Elite);
    UpstreamTable table({upstreamOf(proxy, Protocol::Http)}, Rotation::RoundRobin);
    Running running(ServeSettings{}, table);
    const Ask s5 = ask(Client::Socks5, destination.port());
    EXPECT_EQ(converse(running.port(), s5.first),
              std::string("\x05\x00\x05\x01\x00\x01", 6) + std::string(6, '\0'));
    const Ask s4 = ask(Client::Socks4, destination.port());
    EXPECT_EQ(converse(running.port(), s4.first).substr(0, 2), std::string("\x00\x5b", 2));
}

TEST_F(ServeThrough, ASessionNameKeepsItsUpstreamAndACountryPicksItsOwn)
{
    TestProxy a(Kind::Elite), b(Kind::Elite), c(Kind::Elite);
    std::vector<Upstream> ups{upstreamOf(a, Protocol::Http), upstreamOf(b, Protocol::Http),
                              upstreamOf(c, Protocol::Http)};
    ups[0].country = "DE";
    ups[1].country = "FR";
    ups[2].country = "FR";
    UpstreamTable table(ups, Rotation::RoundRobin);
    std::mutex mutex;
    std::vector<std::size_t> through;
    ServeSettings settings;
    settings.upstreamOutcome = [&](std::size_t upstream, bool opened, std::int64_t,
                                   const std::string&) {
        std::lock_guard lock(mutex);
        if (opened)
            through.push_back(upstream);
    };
    Running running(settings, table);
    const auto send = [&](const std::string& basic) {
        const Ask x = ask(Client::Plain, destination.port(), basic);
        return converse(running.port(), x.first);
    };
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return through.empty() ? std::size_t(99) : through.back();
    };
    // "session-abc:x", "country-fr:x", "country-de-session-q:x".
    const std::string abc = "c2Vzc2lvbi1hYmM6eA==", fr = "Y291bnRyeS1mcjp4",
                      deq = "Y291bnRyeS1kZS1zZXNzaW9uLXE6eA==";
    ASSERT_NE(send(abc).find("the page"), std::string::npos);
    const std::size_t kept = last();
    for (int i = 0; i < 4; ++i) {
        send(abc);
        EXPECT_EQ(last(), kept) << "a round-robin server keeps a named session on one upstream";
    }
    std::vector<std::size_t> others;
    for (int i = 0; i < 3; ++i) {
        send("");
        others.push_back(last());
    }
    EXPECT_FALSE(others[0] == others[1] && others[1] == others[2]) << "without a name, it turns";
    for (int i = 0; i < 4; ++i) {
        send(fr);
        EXPECT_TRUE(last() == 1 || last() == 2) << "of FR only: " << last();
    }
    send(deq);
    EXPECT_EQ(last(), 0u);
    const std::string none = send("Y291bnRyeS11czp4"); // country-us:x
    EXPECT_EQ(none.rfind("HTTP/1.1 503 ", 0), 0u) << none;
    EXPECT_NE(none.find("no live upstream in country US"), std::string::npos) << none;
}

TEST_F(ServeThrough, WithAuthTheWordsFollowTheAccountAndAreCheckedWithIt)
{
    TestProxy a(Kind::Socks5), b(Kind::Socks5);
    UpstreamTable table({upstreamOf(a, Protocol::Socks5), upstreamOf(b, Protocol::Socks5)},
                        Rotation::RoundRobin);
    ServeSettings settings;
    settings.auth = ProxyCredentials{"bob", "pw"};
    Running running(settings, table);
    const auto socks = [&](const std::string& user, const std::string& password) {
        const std::string login = std::string("\x05\x01\x02\x01", 4) +
                                  static_cast<char>(user.size()) + user +
                                  static_cast<char>(password.size()) + password;
        const std::string connect =
            std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes(destination.port());
        return converse(running.port(), login + connect,
                        "GET /page HTTP/1.1\r\nConnection: close\r\n\r\n", 14);
    };
    const struct {
        std::string user;
        std::string password;
        bool in;
    } cases[] = {
        {"bob", "pw", true},
        {"bob-session-s1", "pw", true},
        {"bob-country-de-session-s1", "pw", true}, // no country known: none left
        {"bob-session-s1", "wrong", false},
        {"bobby", "pw", false},
        {"bob-colour-red", "pw", false},
        {"bob-session", "pw", false},
        {"session-s1", "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + ":" + c.password);
        const std::string got = socks(c.user, c.password);
        ASSERT_GE(got.size(), 4u) << got;
        EXPECT_EQ(got.substr(0, 4), std::string("\x05\x02\x01", 3) + (c.in ? '\0' : '\x01'));
        const bool ofACountry = c.user.find("country") != std::string::npos;
        if (c.in && !ofACountry) {
            EXPECT_NE(got.find("the page"), std::string::npos);
        }
        if (c.in && ofACountry) {
            EXPECT_EQ(got.substr(4, 2), std::string("\x05\x01", 2)) << "no upstream of DE";
        }
    }
    // Over HTTP: "bob-session-s1:pw" in, "bob-session-s1:no" not.
    const Ask in = ask(Client::Plain, destination.port(), "Ym9iLXNlc3Npb24tczE6cHc=");
    EXPECT_NE(converse(running.port(), in.first).find("the page"), std::string::npos);
    const Ask out = ask(Client::Plain, destination.port(), "Ym9iLXNlc3Npb24tczE6bm8=");
    EXPECT_EQ(converse(running.port(), out.first).rfind("HTTP/1.1 407 ", 0), 0u);
}

TEST_F(ServeThrough, AStalledOrRefusingUpstreamGivesWayAndEachOutcomeIsTold)
{
    TestProxy silent(Kind::Silent);
    ScriptedServer forbidding; // answers CONNECT with 403
    forbidding.reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
                     ScriptedServer::Then::Close);
    TestProxy good(Kind::Connect);
    Upstream refusing;
    refusing.address = *parseProxyAddress("127.0.0.1:" + std::to_string(forbidding.port()));
    refusing.protocol = Protocol::Https;
    UpstreamTable table(
        {upstreamOf(silent, Protocol::Https), refusing, upstreamOf(good, Protocol::Https)},
        Rotation::RoundRobin);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, bool>> told;
    std::vector<std::string> reasons;
    ServeSettings settings;
    settings.upstreamTimeout = 300ms;
    settings.upstreamOutcome = [&](std::size_t upstream, bool opened, std::int64_t ms,
                                   const std::string& reason) {
        std::lock_guard lock(mutex);
        told.emplace_back(upstream, opened);
        reasons.push_back(reason);
        EXPECT_GE(ms, 0);
    };
    Running running(settings, table);
    const Ask c = ask(Client::Connect, destination.port());
    const std::string got = converse(running.port(), c.first, c.then, c.after);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200", 0), 0u) << got;
    std::lock_guard lock(mutex);
    const std::vector<std::pair<std::size_t, bool>> expected{{0, false}, {1, false}, {2, true}};
    EXPECT_EQ(told, expected) << "the silent one, the one that says 403, then the good one";
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_NE(reasons[0].find("timed out"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[1].find("403"), std::string::npos) << reasons[1];
    EXPECT_EQ(running.server.counters().failovers.load(), 2u);
}

// A client's requests pipelined on one connection, the last asking to close: each answer
// comes whole, and the upstreams used are told.
struct Kept {
    std::string got;
    std::vector<std::size_t> through;
};

Kept pipelined(int rotateEvery, const std::vector<std::string>& paths, std::uint16_t target)
{
    TestProxy a(Kind::Elite), b(Kind::Elite);
    UpstreamTable table({upstreamOf(a, Protocol::Http), upstreamOf(b, Protocol::Http)},
                        Rotation::RoundRobin);
    std::mutex mutex;
    Kept kept;
    ServeSettings settings;
    settings.rotateEvery = rotateEvery;
    settings.upstreamOutcome = [&](std::size_t upstream, bool opened, std::int64_t,
                                   const std::string&) {
        std::lock_guard lock(mutex);
        if (opened)
            kept.through.push_back(upstream);
    };
    Running running(settings, table);
    const std::string at = "127.0.0.1:" + std::to_string(target);
    std::string requests;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const bool head = paths[i].rfind("HEAD ", 0) == 0;
        const std::string path = head ? paths[i].substr(5) : paths[i];
        requests += std::string(head ? "HEAD" : "GET") + " http://" + at + path +
                    " HTTP/1.1\r\nHost: " + at +
                    (i + 1 == paths.size() ? "\r\nConnection: close" : "") + "\r\n\r\n";
    }
    kept.got = converse(running.port(), requests);
    std::lock_guard lock(mutex);
    return kept;
}

std::size_t count(const std::string& text, const std::string& word)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// Counts what the server told of its upstreams: the failures told through upstreamOutcome,
// and the log line of each client connection as it ended.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    int failures = 0;
    std::vector<std::string> lines;

    void install(ServeSettings& settings)
    {
        settings.upstreamOutcome = [this](std::size_t, bool opened, std::int64_t,
                                          const std::string&) {
            std::lock_guard lock(mutex);
            failures += opened ? 0 : 1;
        };
        settings.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            changed.notify_all();
        };
    }
    // The log's lines once there are count of them (each is told as its connection ends,
    // maybe after the client has read the close).
    std::vector<std::string> waitForLines(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return lines.size() >= count; });
        return lines;
    }
};

// A server for one case: answers each connection's first request (up to its head) with reply,
// then closes, the next connection likewise; an upstream of its own or a target.
ScriptedServer& answering(ScriptedServer& server, const QByteArray& reply, int times)
{
    for (int i = 0; i < times; ++i)
        server.reply(reply, ScriptedServer::Then::Close);
    return server;
}

TEST_F(ServeThrough, ATargetsFailureBenchesNoUpstreamAndAsksTheOthersOnlyWhenTheyMayDiffer)
{
    constexpr int kClients = 2 * UpstreamTable::kBenchAfter;
    const quint16 closed = quarrix::test::unusedPort();
    ASSERT_NE(closed, 0);
    const std::string closedAt = "127.0.0.1:" + std::to_string(closed);
    ScriptedServer shutting; // the target: reads a request, answers nothing, closes
    answering(shutting, "", kClients);
    const std::string connectClosed = "CONNECT " + closedAt + " HTTP/1.1\r\n\r\n";
    const std::string socks5Name =
        std::string("\x05\x01\x00\x05\x01\x00\x03\x0f", 8) + "no-such.invalid" + portBytes(80);
    const std::string plainToShutting = ask(Client::Plain, shutting.port()).first;
    const std::string plainToName =
        "GET http://no-such.invalid/ HTTP/1.1\r\nHost: no-such.invalid\r\nConnection: "
        "close\r\n\r\n";
    const QByteArray accessViolation = "HTTP/1.1 403 Access violation\r\nContent-Length: 0\r\n\r\n";
    const QByteArray dnsFail =
        "HTTP/1.1 503 Service Unavailable\r\nX-Squid-Error: ERR_DNS_FAIL 0\r\n"
        "Content-Length: 16\r\nConnection: close\r\n\r\nno such name (x)";
    enum class Up { Socks5, Socks4, Connect, Refusing403, SquidDns };
    const struct {
        const char* name;
        Up up;
        std::string request;
        std::string answered;  // the start of the client's answer
        std::size_t triedEach; // upstreams asked for each client
    } cases[] = {
        {"SOCKS5 connection refused (5)", Up::Socks5, connectClosed, "HTTP/1.1 502 ", 1},
        {"SOCKS5 a name not resolved (4)", Up::Socks5, socks5Name,
         std::string("\x05\x00\x05\x01", 4), 1},
        {"SOCKS4 rejected or failed (91)", Up::Socks4, connectClosed, "HTTP/1.1 502 ", 2},
        {"CONNECT answered 502", Up::Connect, connectClosed, "HTTP/1.1 502 ", 1},
        {"CONNECT refused by an access rule (403)", Up::Refusing403, connectClosed, "HTTP/1.1 502 ",
         2},
        {"a plain request whose target closes at once", Up::Socks5, plainToShutting,
         "HTTP/1.1 502 ", 1},
        {"a plain request answered with the upstream's error page", Up::SquidDns, plainToName,
         "HTTP/1.1 503 Service Unavailable\r\nX-Squid-Error: ERR_DNS_FAIL", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TestProxy>> proxies;
        std::vector<std::unique_ptr<ScriptedServer>> scripted;
        std::vector<Upstream> ups;
        for (int i = 0; i < 2; ++i) {
            const auto kind = c.up == Up::Socks4    ? Kind::Socks4
                              : c.up == Up::Connect ? Kind::Connect
                                                    : Kind::Socks5;
            const Protocol protocol = c.up == Up::Socks4     ? Protocol::Socks4
                                      : c.up == Up::Socks5   ? Protocol::Socks5
                                      : c.up == Up::SquidDns ? Protocol::Http
                                                             : Protocol::Https;
            if (c.up == Up::Refusing403 || c.up == Up::SquidDns) {
                scripted.push_back(std::make_unique<ScriptedServer>());
                answering(*scripted.back(), c.up == Up::SquidDns ? dnsFail : accessViolation,
                          kClients);
                Upstream u;
                u.address =
                    *parseProxyAddress("127.0.0.1:" + std::to_string(scripted.back()->port()));
                u.protocol = protocol;
                ups.push_back(u);
            } else {
                proxies.push_back(std::make_unique<TestProxy>(kind));
                ups.push_back(upstreamOf(*proxies.back(), protocol));
            }
        }
        UpstreamTable table(ups, Rotation::RoundRobin);
        ServeSettings settings;
        Told told;
        told.install(settings);
        Running running(settings, table);
        for (int i = 0; i < kClients; ++i) {
            const std::string got = converse(running.port(), c.request);
            EXPECT_EQ(got.rfind(c.answered, 0), 0u) << got;
        }
        for (const UpstreamHealth& h : table.health()) {
            EXPECT_FALSE(h.benched);
            EXPECT_EQ(h.failed, 0u) << "no failure counted";
            EXPECT_EQ(h.failuresInARow, 0);
        }
        const std::vector<std::string> lines = told.waitForLines(kClients);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kClients));
        std::lock_guard lock(told.mutex);
        EXPECT_EQ(told.failures, 0) << "told of no failure of an upstream";
        for (const std::string& line : lines) {
            std::size_t named = 0;
            for (const Upstream& u : ups)
                named += count(line, u.address.toString() + ' ');
            EXPECT_EQ(named, c.triedEach) << line;
        }
    }
}

TEST_F(ServeThrough, AKeptAliveClientKeepsItsUpstreamOrTurnsEveryNRequests)
{
    const std::vector<std::string> four{"/page", "/page", "/page", "/page"};
    const Kept same = pipelined(0, four, destination.port());
    EXPECT_EQ(count(same.got, "HTTP/1.1 200 OK\r\n"), 4u) << same.got;
    EXPECT_EQ(count(same.got, "the page"), 4u) << same.got;
    EXPECT_EQ(same.got.find("Connection: close"), same.got.rfind("Connection: close"))
        << "only the last answer closes: " << same.got;
    ASSERT_EQ(same.through.size(), 4u);
    EXPECT_EQ(std::count(same.through.begin(), same.through.end(), same.through[0]), 4)
        << "the connection's upstream";
    const Kept each = pipelined(1, four, destination.port());
    EXPECT_EQ(count(each.got, "the page"), 4u) << each.got;
    ASSERT_EQ(each.through.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NE(each.through[i], each.through[i - 1]) << "a new one for each request";
    const Kept pairs = pipelined(2, four, destination.port());
    ASSERT_EQ(pairs.through.size(), 4u);
    EXPECT_EQ(pairs.through[0], pairs.through[1]);
    EXPECT_NE(pairs.through[1], pairs.through[2]);
    EXPECT_EQ(pairs.through[2], pairs.through[3]);
}

TEST_F(ServeThrough, AKeptAliveClientWaitingGivesItsPlaceToANewOneWhenAllAreTaken)
{
    TestProxy proxy(Kind::Elite);
    UpstreamTable table({upstreamOf(proxy, Protocol::Http)}, Rotation::RoundRobin);
    ServeSettings settings;
    settings.maxClients = 1;
    Running running(settings, table);
    const int waiting = quarrix::test::connectLoopback(running.port());
    ASSERT_GE(waiting, 0);
    const std::string at = "127.0.0.1:" + std::to_string(destination.port());
    const std::string get = "GET http://" + at + "/page HTTP/1.1\r\nHost: " + at + "\r\n\r\n";
    ASSERT_EQ(::write(waiting, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    std::string first;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (first.find("the page") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{waiting, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            const ssize_t n = ::read(waiting, buffer, sizeof buffer);
            if (n <= 0)
                break;
            first.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ASSERT_NE(first.find("the page"), std::string::npos) << first;
    EXPECT_EQ(first.find("Connection: close"), std::string::npos) << "kept for the next request";
    std::this_thread::sleep_for(50ms); // waiting for its next request now
    const Ask other = ask(Client::Plain, destination.port());
    EXPECT_NE(converse(running.port(), other.first).find("the page"), std::string::npos)
        << "the new client is served";
    pollfd p{waiting, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(::read(waiting, buffer, sizeof buffer), 0) << "the one waiting was closed";
    ::close(waiting);
}

TEST_F(ServeThrough, EachAnswerEndsWhereItsFramingSays)
{
    destination.route("/chunked",
                      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: x-mine\r\n"
                       "X-Mine: hop\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                       ScriptedServer::Then::Close});
    destination.route(
        "/head", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", ScriptedServer::Then::Close});
    destination.route("/continue", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
                                    ScriptedServer::Then::Close});
    destination.route("/open",
                      {"HTTP/1.1 200 OK\r\n\r\nup to the close", ScriptedServer::Then::Close});
    const Kept k =
        pipelined(0, {"/chunked", "HEAD /head", "/continue", "/open", "/page"}, destination.port());
    EXPECT_NE(
        k.got.find("Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
        std::string::npos)
        << "chunks pass as they came: " << k.got;
    EXPECT_EQ(k.got.find("X-Mine"), std::string::npos) << "a field Connection names is the hop's";
    EXPECT_NE(k.got.find("Content-Length: 1000\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204"),
              std::string::npos)
        << "HEAD's answer has no body, an interim one comes before the final: " << k.got;
    EXPECT_NE(k.got.find("Connection: close\r\n\r\nup to the close"), std::string::npos)
        << "an answer to the close closes the client's connection: " << k.got;
    EXPECT_EQ(k.got.find("the page"), std::string::npos) << "nothing after it";
    EXPECT_EQ(k.through.size(), 4u);
}

TEST_F(ServeThrough, AFramingFieldNamedInConnectionSmugglesNothing)
{
    destination.route("/smuggled", {ScriptedServer::ok("smuggled"), ScriptedServer::Then::Close});
    destination.route("/named", {"HTTP/1.1 200 OK\r\nConnection: Content-Length\r\n"
                                 "Content-Length: 4\r\n\r\nbody",
                                 ScriptedServer::Then::Close});
    // An answer naming its length: the length stays, and the next answer follows the body.
    const Kept k = pipelined(0, {"/named", "/page"}, destination.port());
    EXPECT_NE(k.got.find("Content-Length: 4\r\n\r\nbodyHTTP/1.1 200"), std::string::npos) << k.got;
    EXPECT_NE(k.got.find("the page"), std::string::npos) << k.got;

    // A request naming its length is refused: its body would be the next hop's next request.
    TestProxy proxy(Kind::Elite);
    UpstreamTable table({upstreamOf(proxy, Protocol::Http)}, Rotation::RoundRobin);
    Running running(ServeSettings{}, table);
    const std::string at = "127.0.0.1:" + std::to_string(destination.port());
    const std::string inner = "GET /smuggled HTTP/1.1\r\nHost: " + at + "\r\n\r\n";
    const std::string post =
        "POST http://" + at + "/page HTTP/1.1\r\nHost: " + at +
        "\r\nConnection: content-length\r\nContent-Length: " + std::to_string(inner.size()) +
        "\r\n\r\n" + inner;
    const std::string refused = converse(running.port(), post);
    EXPECT_EQ(refused.rfind("HTTP/1.1 400 ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("smuggled"), std::string::npos) << refused;
    const std::size_t before = destination.requests().size();
    const std::string after = converse(running.port(), "GET http://" + at +
                                                           "/page HTTP/1.1\r\n"
                                                           "Host: " +
                                                           at + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(after.find("the page"), std::string::npos) << after;
    ASSERT_TRUE(destination.waitForRequests(before + 1));
    for (const ScriptedServer::Request& r : destination.requests())
        EXPECT_FALSE(r.raw.contains("/smuggled")) << r.raw.toStdString();
}

TEST_F(ServeThrough, AnHttpUpstreamAskingForItsOwnCredentialsGivesWay)
{
    ScriptedServer asking;
    asking.reply("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
                 ScriptedServer::Then::Close);
    TestProxy good(Kind::Elite);
    Upstream first;
    first.address = *parseProxyAddress("127.0.0.1:" + std::to_string(asking.port()));
    UpstreamTable table({first, upstreamOf(good, Protocol::Http)}, Rotation::RoundRobin);
    Running running(ServeSettings{}, table);
    const Ask a = ask(Client::Plain, destination.port());
    const std::string got = converse(running.port(), a.first);
    EXPECT_NE(got.find("the page"), std::string::npos) << got;
    EXPECT_EQ(got.find("407"), std::string::npos) << got;
    EXPECT_EQ(table.health()[0].failed, 1u) << "held against the one that asked";
}

constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

// FNV-1a, so that a body is known to have come whole and in order, not only its length.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes)
{
    for (const char b : bytes) {
        hash ^= static_cast<unsigned char>(b);
        hash *= 1099511628211ull;
    }
    return hash;
}

// A raw server for what the scripted one does not do: a CONNECT answered with its reply and a
// banner in one write, then every byte counted to the client's half close and answered; or a
// plain request whose body is read whole by its length and answered with its size and hash.
class Sink {
public:
    Sink()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(fd_, 8);
        socklen_t size = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            for (int i = 0; i < 4; ++i) { // as many as a test asks, then it ends
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                serve(c);
                ::close(c);
            }
        });
    }
    ~Sink()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    static void serve(int c)
    {
        std::string in;
        char buffer[16384];
        while (in.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0)
                return;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t head = in.find("\r\n\r\n") + 4;
        std::size_t got = in.size() - head;
        if (in.rfind("CONNECT ", 0) == 0) {
            const std::string open = "HTTP/1.1 200 OK\r\n\r\n220 the target speaks first\r\n";
            (void)!::write(c, open.data(), open.size());
            for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;)
                got += static_cast<std::size_t>(n);
            const std::string told = "got " + std::to_string(got) + " bytes";
            (void)!::write(c, told.data(), told.size());
            return;
        }
        const std::size_t length = std::stoul(in.substr(in.find("Content-Length: ") + 16));
        std::uint64_t hash = fnv1a(kFnvStart, std::string_view(in).substr(head));
        while (got < length) {
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0)
                return;
            hash = fnv1a(hash, std::string_view(buffer, static_cast<std::size_t>(n)));
            got += static_cast<std::size_t>(n);
        }
        const std::string body =
            "got " + std::to_string(got) + " bytes, hash " + std::to_string(hash);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!::write(c, answer.data(), answer.size());
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(ServeThroughTunnel, ABannerPassesAndAHalfCloseLetsTheAnswerCome)
{
    Sink sink; // the upstream and the target at once
    Upstream u;
    u.address = *parseProxyAddress("127.0.0.1:" + std::to_string(sink.port()));
    u.protocol = Protocol::Https;
    UpstreamTable table({u}, Rotation::RoundRobin);
    Running running(ServeSettings{}, table);
    const int fd = quarrix::test::connectLoopback(running.port());
    ASSERT_GE(fd, 0);
    const std::string connect = "CONNECT 127.0.0.1:25 HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::write(fd, connect.data(), connect.size()), static_cast<ssize_t>(connect.size()));
    std::string got;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + 5s;
    bool said = false;
    while (std::chrono::steady_clock::now() < end) {
        if (!said && got.find("first\r\n") != std::string::npos) {
            const std::string words(3000, 'w');
            ASSERT_EQ(::write(fd, words.data(), words.size()), 3000);
            ::shutdown(fd, SHUT_WR); // said all: the answer is still to come
            said = true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(got, "HTTP/1.1 200 Connection established\r\n\r\n220 the target speaks first\r\n"
                   "got 3000 bytes");
}

TEST(ServeThroughUpload, ABodyOfAnyLengthGoesWholeThroughEachKindOfUpstream)
{
    // Only the head has a limit: a body past a parser's default (1 MiB) streams on.
    TestProxy http(Kind::Elite);
    TestProxy socks(Kind::Socks5);
    for (const std::size_t size : {std::size_t{1024 * 1024 + 1}, std::size_t{5 * 1024 * 1024}}) {
        for (const Protocol protocol : {Protocol::Http, Protocol::Socks5}) {
            SCOPED_TRACE(std::to_string(size) + " bytes through " + protocolName(protocol));
            Sink sink; // the target
            UpstreamTable table({upstreamOf(protocol == Protocol::Http ? http : socks, protocol)},
                                Rotation::RoundRobin);
            Running running(ServeSettings{}, table);
            const std::string at = "127.0.0.1:" + std::to_string(sink.port());
            std::string body(size, '\0');
            std::uint64_t seed = 88172645463325252ull;
            for (char& b : body) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                b = static_cast<char>(seed & 0xFF);
            }
            const std::string post = "POST http://" + at + "/up HTTP/1.1\r\nHost: " + at +
                                     "\r\nContent-Length: " + std::to_string(size) +
                                     "\r\nConnection: close\r\n\r\n";
            const std::string got = converse(running.port(), post + body);
            const std::string told = "got " + std::to_string(size) + " bytes, hash " +
                                     std::to_string(fnv1a(kFnvStart, body));
            EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got.substr(0, 300);
            EXPECT_NE(got.find(told), std::string::npos) << got.substr(0, 300);
        }
    }
}

TEST(ServeThroughUpload, ALargeBodyGoesWholeAndTheConnectionGoesOn)
{
    Sink sink; // the target
    TestProxy proxy(Kind::Elite);
    UpstreamTable table({upstreamOf(proxy, Protocol::Http)}, Rotation::RoundRobin);
    Running running(ServeSettings{}, table);
    const std::string at = "127.0.0.1:" + std::to_string(sink.port());
    const std::string body(300 * 1024, 'b');
    const std::string post = "POST http://" + at + "/up HTTP/1.1\r\nHost: " + at +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string again = "POST http://" + at + "/up HTTP/1.1\r\nHost: " + at +
                              "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfive!";
    const std::string got = converse(running.port(), post + body + again);
    EXPECT_NE(got.find("got 307200 bytes"), std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("got 5 bytes"), std::string::npos) << "the next request on the connection";
}

} // namespace
