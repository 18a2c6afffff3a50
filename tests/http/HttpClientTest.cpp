// The client against a scripted server on 127.0.0.1: the bytes it sends, how it reads what
// comes back, its connection and its cookies.
#include "http/HttpClient.h"
#include "http/HostResolver.h"
#include "http/HttpError.h"
#include "tests/support/FetchFailure.h"
#include "tests/support/ScriptedServer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace quarrix;
using quarrix::test::failureOf;
using quarrix::test::ScriptedServer;
using Then = ScriptedServer::Then;

namespace {

// Fixes the exact request bytes. There is one GET line with the target as resolved, the Host
// header and three fixed headers in this order, then an empty line. Nothing else is sent, and no
// Cookie header goes out while none is held.
TEST(HttpClient, SendsExactlyTheRequestOfTheLine)
{
    ScriptedServer server;
    server.page("one");
    server.page("two");
    HttpClient client;
    EXPECT_EQ(client.get(server.url("/dir/a b.html?q=\u00e9#x")), "one");
    EXPECT_EQ(client.get(QStringLiteral("http://localhost:%1/p#frag").arg(server.port())), "two");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    EXPECT_EQ(requests[0].raw, "GET /dir/a b.html?q=?#x HTTP/1.1\r\n"
                               "Host: " +
                                   host +
                                   "\r\n"
                                   "Accept: text/html, */*\r\n"
                                   "Accept-Encoding: identity\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                   "\r\n");
    // "#frag" with no query before it is dropped from the target.
    EXPECT_TRUE(requests[1].raw.startsWith(
        "GET /p HTTP/1.1\r\nHost: localhost:" + QByteArray::number(server.port()) + "\r\n"));
}

// One scripted reply and its outcome: then is what the server does after sending the bytes; text
// null means the fetch must fail with error in its message.
struct ResponseCase {
    const char* name;
    QByteArray reply;
    Then then;
    const char* text;  // the body as text, or nullptr
    const char* error; // a substring of the failure
};

// Any 2xx is returned, 204 with an empty body. A 100 reply is skipped, chunks are joined, and a
// body with no length is read until close. A body cut short by a close is returned as far as it
// came. Every other status, 101 and redirects included, fails with "status N". A cut inside the
// header gives an empty body for a 200, the status failure for a 404 and "closed before the
// response" for a 100.
TEST(HttpClient, AnswersAndFailures)
{
    const ResponseCase cases[] = {
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", Then::KeepOpen, "abc", nullptr},
        {"203", "HTTP/1.1 203 Whatever\r\nContent-Length: 3\r\n\r\nabc", Then::KeepOpen, "abc",
         nullptr},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", Then::KeepOpen, "", nullptr},
        {"100 then 200",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         Then::KeepOpen, "ok", nullptr},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
         Then::KeepOpen, "abc", nullptr},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", Then::Close, "all of it", nullptr},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", Then::Close, "part",
         nullptr},
        {"empty 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Then::KeepOpen, "", nullptr},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
         Then::KeepOpen, nullptr, "status 302"},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", Then::KeepOpen, nullptr, "status 304"},
        {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", Then::KeepOpen, nullptr,
         "status 401"},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
         Then::KeepOpen, nullptr, "status 407"},
        {"500", "HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\noops!", Then::KeepOpen, nullptr,
         "status 500"},
        {"101", "HTTP/1.1 101 Switching Protocols\r\n\r\n", Then::KeepOpen, nullptr, "status 101"},
        {"no status number", "HTTP/1.1 OK\r\n\r\n", Then::KeepOpen, nullptr, "status code"},
        {"close before status", "HTTP/1.1 2", Then::Close, nullptr,
         "closed inside the status line"},
        {"close without answer", "", Then::Close, nullptr, "closed before the response"},
        {"close inside header", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Cut: par", Then::Close,
         "", nullptr},
        {"close inside header of a 404", "HTTP/1.1 404 Not Found\r\nX-A: 1\r\n", Then::Close,
         nullptr, "status 404"},
        {"close inside header of a 100", "HTTP/1.1 100 Continue\r\nX-A: 1\r\n", Then::Close,
         nullptr, "closed before the response"},
        {"close inside chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
         Then::Close, nullptr, "chunked"},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.reply(c.reply, c.then);
        HttpClient client;
        if (c.text) {
            try {
                // An unexpected HttpError is reported with its message instead of escaping the
                // loop and ending the whole test.
                EXPECT_EQ(client.get(server.url()), QString::fromLatin1(c.text));
            } catch (const HttpError& e) {
                ADD_FAILURE() << e.what();
            }
        } else {
            const std::string error = failureOf(client, server.url());
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// Cuts both a length reply and a chunked reply after every byte count k from 0 to the full size,
// and derives the expected outcome from where k falls. It then checks the fetch and, through the
// next request, whether the cookie was kept.
TEST(HttpClient, AReplyCutAfterAnyNumberOfBytes)
{
    struct Reply {
        const char* name;
        QByteArray bytes;
        bool chunked;
    };
    const Reply replies[] = {
        {"length", "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\nContent-Length: 5\r\n\r\nhello", false},
        {"chunked",
         "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         true},
    };
    for (const Reply& r : replies) {
        // For both replies "HTTP/1.1 200 OK\r\n" is 17 bytes, so statusEnd is 17: k from 1 to 16
        // fails inside the status line, and k = 17 is inside the header and yields an empty body.
        const qsizetype statusEnd = r.bytes.indexOf("\r\n") + 2;
        // cookieEnd is the offset just past the Set-Cookie line; the cookie can only be kept once
        // k reaches it.
        const qsizetype cookieEnd = r.bytes.indexOf("\r\n", r.bytes.indexOf("Set-Cookie")) + 2;
        const qsizetype headerEnd = r.bytes.indexOf("\r\n\r\n") + 4;
        for (qsizetype k = 0; k <= r.bytes.size(); ++k) {
            SCOPED_TRACE(std::string(r.name) + ", cut after " + std::to_string(k) + " bytes");
            // What the rules make of the first k bytes: a body, or a failure.
            std::optional<QByteArray> body;
            const char* error = nullptr;
            if (k == 0)
                error = "closed before the response";
            else if (k < statusEnd)
                error = "closed inside the status line";
            else if (k < headerEnd)
                body = "";
            else if (!r.chunked)
                body = r.bytes.mid(headerEnd, k - headerEnd);
            else if (k < r.bytes.size())
                error = "closed inside the chunked body";
            else
                body = "hello";

            ScriptedServer server;
            // The cut reply ends with a close, so the follow-up page is served on a second
            // connection.
            server.reply(r.bytes.left(k), Then::Close);
            server.page("");
            HttpClient client;
            if (body) {
                try {
                    EXPECT_EQ(client.get(server.url()), QString::fromLatin1(*body));
                } catch (const HttpError& e) {
                    ADD_FAILURE() << e.what();
                }
            } else {
                const std::string failure = failureOf(client, server.url());
                EXPECT_NE(failure.find(error), std::string::npos) << failure;
            }
            // The next request shows whether the cookie was kept: it is once its line came
            // whole and the fetch succeeded. Nothing is promised after a failed chunked body.
            EXPECT_EQ(client.get(server.url()), "");
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 2u);
            // Checked only when the fetch succeeded or the cut fell before the cookie line ended;
            // then Cookie must appear exactly when both hold.
            if (body || k < cookieEnd) {
                EXPECT_EQ(requests[1].raw.contains("\r\nCookie: k=v\r\n"), body && k >= cookieEnd);
            }
        }
    }
}

// Connections are numbered per server from 0. The first two requests to a share connection 0, and
// the fetch to b closes it, so a's third request arrives on connection 1.
TEST(HttpClient, OneConnectionWhileHostAndPortStayTheSame)
{
    ScriptedServer a;
    ScriptedServer b;
    for (int i = 0; i < 3; ++i)
        a.page("a");
    b.page("b");
    HttpClient client;
    client.get(a.url("/1"));
    client.get(a.url("/2"));
    client.get(b.url("/x")); // another port: a new connection
    client.get(a.url("/3"));
    ASSERT_EQ(a.requests().size(), 3u);
    EXPECT_EQ(a.requests()[1].connection, 0) << "reused";
    EXPECT_EQ(a.requests()[2].connection, 1) << "closed when the port changed";
    EXPECT_EQ(a.connections(), 2);
}

// Both a "Connection: close" reply and a failed status end the connection, so the three requests
// arrive on connections 0, 1 and 2, and the fetch after the failure still works.
TEST(HttpClient, ConnectionCloseAndAFailedStatusEndTheConnection)
{
    ScriptedServer server;
    server.reply("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx");
    server.reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    server.page("y");
    HttpClient client;
    EXPECT_EQ(client.get(server.url()), "x");
    EXPECT_THROW(client.get(server.url()), HttpError);
    EXPECT_EQ(client.get(server.url()), "y");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[2].connection, 2);
}

// With Transfer-Encoding identity and a Content-Length, the body is read by its length, so the
// connection stays usable for the next fetch.
TEST(HttpClient, AnotherCodingWithALengthKeepsTheConnection)
{
    ScriptedServer server;
    server.reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 12\r\n\r\n"
                 "1.2.3.4:8080");
    server.page("next");
    HttpClient client;
    EXPECT_EQ(client.get(server.url()), "1.2.3.4:8080");
    EXPECT_EQ(client.get(server.url()), "next");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].connection, 0);
}

TEST(HttpClient, ServerClosingAnIdleConnectionCostsNothing)
{
    ScriptedServer server;
    // A keep-alive response after which the server closes anyway, as at its idle time-out.
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", Then::Close);
    server.page("2");
    HttpClient client;
    EXPECT_EQ(client.get(server.url()), "1");
    // The server's close has happened before the next fetch starts, so the client must notice the
    // dead connection and open a new one without failing the line.
    ASSERT_TRUE(server.waitForClosed(1));
    EXPECT_EQ(client.get(server.url()), "2");
    EXPECT_EQ(server.connections(), 2);
}

// One retry scenario; attempts is how many copies of the request under test the server must
// receive.
struct RetryCase {
    const char* name;
    bool reused; // an earlier fetch left the connection open
    std::vector<ScriptedServer::Reply> replies;
    const char* text;  // the body as text, or nullptr
    const char* error; // a substring of the failure
    std::size_t attempts;
};

// Only a reused connection that closes or resets before any byte of the response earns exactly one
// repeat, on a new connection. A fresh connection, a partial status line, an interim reply or a
// time-out fail at once. Two empty closes fail after the second try.
TEST(HttpClient, ARequestLostToACloseInFlightIsSentOnceMoreOnANewConnection)
{
    const QByteArray again = ScriptedServer::ok("again");
    const RetryCase cases[] = {
        {"closed without a byte", true, {{"", Then::Close}, {again}}, "again", nullptr, 2},
        {"reset without a byte", true, {{"", Then::Reset}, {again}}, "again", nullptr, 2},
        {"closed without a byte both times",
         true,
         {{"", Then::Close}, {"", Then::Close}},
         nullptr,
         "closed before the response",
         2},
        {"fresh connection closed without a byte",
         false,
         {{"", Then::Close}, {again}},
         nullptr,
         "closed before the response",
         1},
        {"part of a status line, then closed",
         true,
         {{"HTTP/1.1 2", Then::Close}, {again}},
         nullptr,
         "closed inside the status line",
         1},
        {"part of a status line, then reset",
         true,
         {{"HTTP/1.1 2", Then::Reset}, {again}},
         nullptr,
         "read: Connection reset by peer",
         1},
        {"interim reply, then closed",
         true,
         {{"HTTP/1.1 100 Continue\r\n\r\n", Then::Close}, {again}},
         nullptr,
         "closed",
         1},
        {"no answer in time", true, {{"", Then::Stall}, {again}}, nullptr, "read: timed out", 1},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        if (c.reused)
            server.page("first");
        for (const ScriptedServer::Reply& r : c.replies)
            server.reply(r.bytes, r.then);
        HttpClientOptions options;
        // A one-second read time-out keeps the Stall case short.
        options.readTimeout = std::chrono::seconds(1);
        HttpClient client(options);
        if (c.reused) {
            ASSERT_EQ(client.get(server.url()), "first");
        }
        if (c.text) {
            try {
                EXPECT_EQ(client.get(server.url("/x")), QString::fromLatin1(c.text));
            } catch (const HttpError& e) {
                ADD_FAILURE() << e.what();
            }
        } else {
            const std::string error = failureOf(client, server.url("/x"));
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        // The client waits for the answer to a repeat, so the server has seen it by now.
        const auto requests = server.requests();
        // before counts the "first" fetch that made the connection a reused one.
        const std::size_t before = c.reused ? 1 : 0;
        EXPECT_EQ(requests.size(), before + c.attempts);
        // Compared only when both copies exist, so the indices stay in range even when the count
        // check above has failed.
        if (c.attempts == 2 && requests.size() == before + 2) {
            EXPECT_EQ(requests[before + 1].raw, requests[before].raw);
            EXPECT_EQ(requests[before + 1].connection, requests[before].connection + 1)
                << "on a new connection";
        }
    }
}

// As a user meets it: on loopback most closes arrive before the next request and are seen
// by the poll, so only some lines need the second try; the table above checks the rule itself.
TEST(HttpClient, EveryLineArrivesFromAServerThatClosesAfterEachResponse)
{
    // Two hundred replies each followed by a close; the 60-second deadline bounds a hang, and the
    // i == kLines check shows whether the deadline cut the run short.
    constexpr int kLines = 200;
    ScriptedServer server;
    for (int i = 0; i < kLines; ++i)
        server.reply(ScriptedServer::ok("page " + QByteArray::number(i)), Then::Close);
    HttpClientOptions options;
    options.readTimeout = std::chrono::seconds(5);
    HttpClient client(options);
    int lost = 0;
    std::string firstLoss;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int i = 0;
    for (; i < kLines && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string loss;
        try {
            const QString body = client.get(server.url());
            if (body != QStringLiteral("page %1").arg(i))
                loss = "got " + body.toStdString();
        } catch (const HttpError& e) {
            loss = e.what();
        }
        // Every loss is counted, but only the first is kept for the failure message.
        if (!loss.empty() && lost++ == 0)
            firstLoss = "line " + std::to_string(i) + ": " + loss;
    }
    EXPECT_EQ(i, kLines);
    EXPECT_EQ(lost, 0) << "first: " << firstLoss;
}

// For "/dir/page" the cookies with Path "/" and "/dir" match and "/other" does not. They go out as
// "b=2; a=1", longer path first, in a Cookie header after User-Agent. The inner scope destroys the
// first client, and the fresh client sends none.
TEST(HttpClient, CookiesOfTheRunGoBackLongerPathsFirst)
{
    ScriptedServer server;
    server.reply("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/dir\r\n"
                 "Set-Cookie: c=3; Path=/other\r\nContent-Length: 0\r\n\r\n");
    server.page("");
    server.page("");
    {
        HttpClient client;
        client.get(server.url("/dir/page"));
        client.get(server.url("/dir/page"));
    }
    HttpClient fresh;
    fresh.get(server.url("/dir/page"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].raw.contains("Cookie"));
    EXPECT_TRUE(requests[1].raw.endsWith("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                         "Cookie: b=2; a=1\r\n\r\n"))
        << requests[1].raw.toStdString();
    EXPECT_FALSE(requests[2].raw.contains("Cookie")) << "no cookie outlives its client";
}

TEST(HttpClient, ACookieWithAControlCharacterIsDropped)
{
    const QByteArray nul(1, '\0');
    // The cookies hold a CR, a NUL in the value and in the name, control characters, a tab, 0x1F
    // and 0x7F. A CR sent on would start a new header line in the request.
    const QByteArray bad[] = {"a=b\rX-Injected: 1", "nul=x" + nul + "y", "n" + nul + "ame=1",
                              "c\x01tl=1",          "tab=x\ty",          "unit=x\x1fy",
                              "del=x\x7fy"};
    QByteArray reply = "HTTP/1.1 200 OK\r\n";
    for (const QByteArray& cookie : bad)
        reply += "Set-Cookie: " + cookie + "; Path=/\r\n";
    ScriptedServer server;
    server.reply(reply + "Set-Cookie: good=1; Path=/\r\nContent-Length: 0\r\n\r\n");
    server.page("");
    HttpClient client;
    client.get(server.url());
    client.get(server.url());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const QByteArray& sent = requests[1].raw;
    // Only the clean cookie survives, and it is the whole Cookie header.
    EXPECT_TRUE(sent.endsWith("\r\nCookie: good=1\r\n\r\n")) << sent.toStdString();
    EXPECT_FALSE(sent.contains("X-Injected"));
}

// windows-1251 is decoded by its charset, while text/html without one reads as Latin-1, so byte
// 0xCF becomes U+00CF.
TEST(HttpClient, BodyIsDecodedByItsContentType)
{
    ScriptedServer server;
    server.page("\xcf 1.2.3.4:80", "Content-Type: text/html; charset=windows-1251\r\n");
    server.page("\xcf", "Content-Type: text/html\r\n");
    HttpClient client;
    EXPECT_EQ(client.get(server.url()), QString(QChar(0x041F)) + " 1.2.3.4:80");
    EXPECT_EQ(client.get(server.url()), QString(QChar(0xCF)));
}

// Each line fails during resolution or its checks, and the server sees no connection at all.
TEST(HttpClient, FailuresBeforeAnythingIsSent)
{
    ScriptedServer server;
    HttpClient client;
    EXPECT_NE(failureOf(client, "").find("no earlier address"), std::string::npos);
    EXPECT_NE(failureOf(client, "/relative").find("no earlier address"), std::string::npos);
    EXPECT_NE(
        failureOf(client, QStringLiteral("https://127.0.0.1:%1/").arg(server.port())).find("https"),
        std::string::npos);
    // This relative line resolves against the https line just before it, which became the base
    // although its fetch failed.
    EXPECT_NE(failureOf(client, "/inherits-https").find("https"), std::string::npos);
    EXPECT_NE(failureOf(client, "http://:8080/").find("no host"), std::string::npos);
    EXPECT_NE(failureOf(client, "http://127.0.0.1:0/").find("port 0"), std::string::npos);
    EXPECT_EQ(server.connections(), 0);
}

// The 500 fails the fetch, yet "/dir/page" stays the base, so the empty line resolves to "/dir/".
TEST(HttpClient, RelativeLinesLeanOnThePreviousFetchEvenAFailedOne)
{
    ScriptedServer server;
    server.reply("HTTP/1.1 500 No\r\nContent-Length: 0\r\n\r\n");
    server.page("dir");
    HttpClient client;
    EXPECT_THROW(client.get(server.url("/dir/page")), HttpError);
    EXPECT_EQ(client.get(""), "dir");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(server.requests()[1].raw.startsWith("GET /dir/ HTTP/1.1\r\n"));
}

TEST(HttpClient, ConnectionRefusedAndNameNotResolved)
{
    HttpClient client;
    // unusedPort gives a loopback port with nothing listening, so connect is refused.
    const std::string refused =
        failureOf(client, QStringLiteral("http://127.0.0.1:%1/").arg(test::unusedPort()));
    EXPECT_NE(refused.find("connect: Connection refused"), std::string::npos) << refused;

    struct NoNames : HostResolver {
        std::vector<std::string> resolve(const std::string& host) override
        {
            throw HttpError("resolve: " + host + " cannot be resolved");
        }
    };
    HttpClientOptions options;
    options.resolver = std::make_shared<NoNames>();
    HttpClient offline(options);
    const std::string unresolved = failureOf(offline, "http://localhost/list");
    // The resolver's HttpError message reaches the caller unchanged.
    EXPECT_EQ(unresolved, "resolve: localhost cannot be resolved");
}

// The name goes to the resolver as written and the connection uses the address it returns, while
// the Host header keeps the name and port from the line.
TEST(HttpClient, NamesGoThroughTheResolver)
{
    ScriptedServer server;
    server.page("via name");
    struct Loopback : HostResolver {
        std::vector<std::string> resolve(const std::string& host) override
        {
            asked = host;
            return {"127.0.0.1"};
        }
        std::string asked;
    };
    auto resolver = std::make_shared<Loopback>();
    HttpClientOptions options;
    options.resolver = resolver;
    HttpClient client(options);
    EXPECT_EQ(client.get(QStringLiteral("http://localhost:%1/").arg(server.port())), "via name");
    EXPECT_EQ(resolver->asked, "localhost");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].raw.contains(
        "\r\nHost: localhost:" + QByteArray::number(server.port()) + "\r\n"));
}

TEST(HttpClient, ReadTimeOut)
{
    ScriptedServer server;
    // Five of the ten promised body bytes never arrive, so the body read must end by the 200 ms
    // time-out; 3000 ms is a loose bound on how long that may take.
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Then::Stall);
    HttpClientOptions options;
    options.readTimeout = std::chrono::milliseconds(200);
    HttpClient client(options);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failureOf(client, server.url()), "read: timed out");
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(HttpClient, CancelEndsAStalledFetchAtOnce)
{
    ScriptedServer server;
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", Then::Stall);
    // Long enough that a cancel that does not end the read shows as the read's time-out.
    HttpClientOptions options;
    options.readTimeout = std::chrono::seconds(60);
    HttpClient client(options);
    std::string error;
    std::thread worker([&] { error = failureOf(client, server.url()); });
    // Waiting until the server has the request places the cancel while the worker is blocked
    // reading the response.
    ASSERT_TRUE(server.waitForRequests(1));
    client.cancel();
    worker.join();
    EXPECT_EQ(error, "cancelled");
    // A cancel lasts for the client: even a fetch started after it fails the same way.
    EXPECT_EQ(failureOf(client, server.url()), "cancelled") << "and every later fetch";
}

TEST(HttpClient, OverLongHeaderLineFails)
{
    ScriptedServer server;
    // "X-Big: " plus 16385 bytes makes one header line beyond the 16384-byte limit.
    server.reply("HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(16385, 'b') +
                 "\r\nContent-Length: 0\r\n\r\n");
    server.page("after");
    HttpClient client;
    EXPECT_NE(failureOf(client, server.url()).find("header line longer than 16384 bytes"),
              std::string::npos);
    EXPECT_EQ(client.get(server.url()), "after") << "the next line is fetched on a new connection";
}

TEST(HttpClient, BodyOverTheCapFails)
{
    ScriptedServer server;
    // With no length the body is read until close, and its 2000 bytes pass the 1000-byte cap set
    // here.
    server.reply("HTTP/1.1 200 OK\r\n\r\n" + QByteArray(2000, 'z'), Then::Close);
    HttpClientOptions options;
    options.limits.maxBodyBytes = 1000;
    HttpClient client(options);
    EXPECT_NE(failureOf(client, server.url()).find("body larger than 1000 bytes"),
              std::string::npos);
}

} // namespace
