// A proxy's reply to CONNECT in the forms proxies send, read by the checker and by the rotating
// proxy the same way: an upstream the checker calls live through a tunnel is one a client gets
// its answer through. And whose failure each refusal is: the target's (another target may yet
// go through that upstream) or the upstream's own.
#include "check/JudgeServer.h"
#include "check/ProxyChecker.h"
#include "check/TunnelReply.h"
#include "serve/UpstreamWay.h"
#include "tests/serve/RunningProxy.h"
#include "tests/support/CheckAttempts.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestProxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

using namespace quarrix;
using namespace std::chrono_literals;
using quarrix::test::ScriptedServer;
using quarrix::test::TestProxy;

namespace {

// A head of more than TunnelReply::kMostHead bytes, in lines well within the line limit.
std::string longHead()
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() <= TunnelReply::kMostHead)
        head += "X-Pad: " + std::string(91, 'p') + "\r\n";
    return head + "\r\n";
}

Upstream upstreamAt(std::uint16_t port, Protocol protocol)
{
    Upstream u;
    u.address = *parseProxyAddress("127.0.0.1:" + std::to_string(port));
    u.protocol = protocol;
    return u;
}

// The checker's one attempt at proxy with CONNECT to the judge: its reason, empty when live.
std::string checkerSays(const TestProxy& proxy, const JudgeServer& judge)
{
    CheckSettings s;
    s.judge = parseJudgeUrl(judge.url());
    s.protocols = {Protocol::Https};
    s.timeout = 10s; // a bound on a fault here, not a goal: each form is told at once
    ProxyChecker checker(s);
    test::CheckAttempts attempts;
    if (!checker.run({test::loopbackFind(proxy.port())}, "127.0.0.1", attempts) ||
        attempts.all.size() != 1)
        return "no attempt";
    return attempts.all.front().live ? std::string() : attempts.all.front().reason;
}

// What a client asking the rotating proxy for a tunnel to target, through proxy, gets.
std::string clientGets(const TestProxy& proxy, std::uint16_t target)
{
    UpstreamTable table({upstreamAt(proxy.port(), Protocol::Https)}, Rotation::RoundRobin);
    test::RunningProxy running(ServeSettings{}, table);
    const std::string at = "127.0.0.1:" + std::to_string(target);
    return test::converse(running.port(), "CONNECT " + at + " HTTP/1.1\r\nHost: " + at + "\r\n\r\n",
                          "GET /page HTTP/1.1\r\nHost: " + at + "\r\nConnection: close\r\n\r\n",
                          39);
}

TEST(ReplyForms, TheCheckerAndTheServerTakeTheSameRepliesToConnect)
{
    const struct {
        const char* name;
        std::string reply;
        bool opens;
    } forms[] = {
        {"CRLF and a reason phrase", "HTTP/1.1 200 Connection established\r\n\r\n", true},
        {"bare line feeds", "HTTP/1.1 200 Connection established\n\n", true},
        {"bare line feeds, a field", "HTTP/1.1 200 OK\nProxy-Agent: p/1\n\n", true},
        {"HTTP/1.0", "HTTP/1.0 200 Connection established\r\n\r\n", true},
        {"no reason phrase", "HTTP/1.1 200\r\n\r\n", true},
        {"extra fields",
         "HTTP/1.1 200 OK\r\nVia: 1.1 p\r\nProxy-Agent: p/1\r\nX-Cache: MISS\r\n\r\n", true},
        {"a large body announced on the 200",
         "HTTP/1.1 200 OK\r\nContent-Length: 12345678901\r\n\r\n", true},
        {"chunks announced on the 200", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         true},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", false},
        {"a SOCKS5 reply", std::string("\x05\xff", 2), false},
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false},
        {"a head over the limit", longHead(), false},
    };
    JudgeServer judge{JudgeServer::Settings{}};
    ScriptedServer destination;
    destination.route("/page", {ScriptedServer::ok("the page"), ScriptedServer::Then::Close});
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        TestProxy proxy(f.reply);
        const std::string checked = checkerSays(proxy, judge);
        EXPECT_EQ(checked.empty(), f.opens) << "the checker: " << checked;
        const std::string got = clientGets(proxy, destination.port());
        const bool served =
            got.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200", 0) == 0 &&
            got.find("the page") != std::string::npos;
        EXPECT_EQ(served, f.opens) << "the server: " << got;
        if (!f.opens) {
            EXPECT_EQ(got.rfind("HTTP/1.1 502 ", 0), 0u) << got;
        }
    }
}

// How openWay through u ends: "open", or "target" / "upstream" and the failure.
std::string wayThrough(const Upstream& u)
{
    asio::io_context io;
    auto up = std::make_shared<Guarded>(io.get_executor());
    arm(up, 10s); // a bound on a fault here: each reply is whole at once
    std::string outcome = "not ended";
    // openWay holds its arguments by reference: they outlive the run.
    const Target target{"127.0.0.1", 9};
    const std::string sent;
    asio::co_spawn(io, openWay(*up, u, target, nullptr, sent), [&](std::exception_ptr e) {
        try {
            if (e)
                std::rethrow_exception(e);
            outcome = "open";
        } catch (const TargetFailure& f) {
            outcome = std::string("target: ") + f.what();
        } catch (const Failure& f) {
            outcome = std::string("upstream: ") + f.what();
        }
        up->close();
    });
    io.run();
    return outcome;
}

TEST(ReplyForms, ARefusalOfTheTargetIsTheTargetsAndAnyOtherTheUpstreams)
{
    const std::string address = {0, 0, 0, 1, 0, 0}; // a bound address and port, after the front
    const struct {
        const char* name;
        Protocol protocol;
        std::string reply;
        const char* outcome;
    } cases[] = {
        {"CONNECT opened", Protocol::Https, "HTTP/1.1 200 OK\r\n\r\n", "open"},
        {"bad gateway", Protocol::Https, "HTTP/1.1 502 Bad Gateway\r\n\r\n",
         "target: connect: status 502"},
        {"unable to connect", Protocol::Https, "HTTP/1.1 500 Unable to connect\r\n\r\n",
         "target: connect: status 500"},
        {"gateway timeout", Protocol::Https, "HTTP/1.0 504 Gateway Timeout\n\n",
         "target: connect: status 504"},
        {"a port not allowed", Protocol::Https, "HTTP/1.1 403 Access violation\r\n\r\n",
         "target: connect: status 403"},
        {"the client not allowed", Protocol::Https, "HTTP/1.0 403 Access denied\r\n\r\n",
         "upstream: connect: status 403"},
        {"forbidden", Protocol::Https, "HTTP/1.1 403 Forbidden\r\n\r\n",
         "upstream: connect: status 403"},
        {"credentials asked for", Protocol::Https,
         "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "upstream: connect: status 407"},
        {"not HTTP", Protocol::Https, "SSH-2.0-x\r\n", "upstream: connect: not an HTTP response"},
        {"SOCKS5 opened", Protocol::Socks5, std::string("\x05\x00\x05\x00\x00\x01", 6) + address,
         "open"},
        {"SOCKS5 network unreachable", Protocol::Socks5, std::string("\x05\x00\x05\x03\x00\x01", 6),
         "target: socks5: the target cannot be reached (3)"},
        {"SOCKS5 host unreachable", Protocol::Socks5, std::string("\x05\x00\x05\x04\x00\x01", 6),
         "target: socks5: the target cannot be reached (4)"},
        {"SOCKS5 connection refused", Protocol::Socks5, std::string("\x05\x00\x05\x05\x00\x01", 6),
         "target: socks5: the target cannot be reached (5)"},
        {"SOCKS5 general failure", Protocol::Socks5, std::string("\x05\x00\x05\x01\x00\x01", 6),
         "upstream: socks5: refused (1)"},
        {"SOCKS5 not allowed by its rules", Protocol::Socks5,
         std::string("\x05\x00\x05\x02\x00\x01", 6), "upstream: socks5: refused (2)"},
        {"SOCKS4 granted", Protocol::Socks4, std::string("\x00\x5a", 2) + address, "open"},
        {"SOCKS4 rejected or failed", Protocol::Socks4, std::string("\x00\x5b", 2) + address,
         "target: socks4: refused (91)"},
        {"SOCKS4 no identd", Protocol::Socks4, std::string("\x00\x5c", 2) + address,
         "upstream: socks4: refused (92)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer upstream;
        // An HTTP proxy answers the CONNECT head; a SOCKS one's replies are all there at once.
        if (c.protocol == Protocol::Https)
            upstream.reply(QByteArray::fromStdString(c.reply), ScriptedServer::Then::Close);
        else
            upstream.greet(QByteArray::fromStdString(c.reply));
        EXPECT_EQ(wayThrough(upstreamAt(upstream.port(), c.protocol)), c.outcome);
    }
}

} // namespace
