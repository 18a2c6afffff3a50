// The heads clients send to the server as to an HTTP proxy: a tunnel's target, a request's
// target and path, the fields sent on without the hop-by-hop ones, the head rebuilt for each
// kind of upstream, and what cannot be served refused with its status.
#include "serve/ProxyRequest.h"

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

TEST(ProxyRequest, ARequestInAbsoluteFormIsSentOnWithoutItsHopByHopFields)
{
    const std::string head = "POST http://127.0.0.1:8080/a/b?c=1#frag HTTP/1.1\r\n"
                             "Host: 127.0.0.1:8080\r\n"
                             "Proxy-Connection: keep-alive\r\n"
                             "Proxy-Authorization: Basic YWxpY2U6eA==\r\n"
                             "Connection: keep-alive, X-Private\r\n"
                             "X-Private: mine\r\n"
                             "Content-Length: 4\r\n"
                             "Accept: */*\r\n\r\n";
    for (std::size_t cut = 0; cut < head.size(); ++cut)
        EXPECT_FALSE(parseProxyRequest(std::string_view(head).substr(0, cut), kMaxHead));
    const std::optional<ProxyRequest> r = parseProxyRequest(head + "body", kMaxHead);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headSize, head.size());
    EXPECT_EQ(r->method, "POST");
    EXPECT_FALSE(r->tunnel);
    EXPECT_EQ(r->target, (Target{"127.0.0.1", 8080}));
    EXPECT_EQ(r->path, "/a/b?c=1");
    EXPECT_EQ(r->proxyAuthorization, "Basic YWxpY2U6eA==");
    EXPECT_EQ(r->fields, "Content-Length: 4\r\nAccept: */*\r\n") << "Host is the target's";
    EXPECT_EQ(r->contentLength, 4u);
    EXPECT_FALSE(r->bodyToCome(4));
    EXPECT_TRUE(r->bodyToCome(3));

    EXPECT_EQ(forwardedHead(*r, false), "POST /a/b?c=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" +
                                            r->fields + "Connection: close\r\n\r\n")
        << "over a tunnel or SOCKS";
    const std::string upstreamLogin = "Basic Ym9iOnk=";
    EXPECT_EQ(forwardedHead(*r, true, &upstreamLogin),
              "POST http://127.0.0.1:8080/a/b?c=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" +
                  r->fields + "Proxy-Authorization: Basic Ym9iOnk=\r\nConnection: close\r\n\r\n")
        << "to an HTTP proxy, with its own login and not the client's";
}

TEST(ProxyRequest, ATunnelNamesItsTargetAndARequestGetsTheTargetsHostAndItsOwnVersion)
{
    const std::optional<ProxyRequest> tunnel = parseProxyRequest(
        "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n", kMaxHead);
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(tunnel->tunnel);
    EXPECT_EQ(tunnel->target, (Target{"localhost", 443}));
    EXPECT_EQ(forwardedHead(*tunnel, true),
              "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n");

    // A Host other than the target's is the target's when sent on; HTTP/1.0 stays 1.0.
    const std::optional<ProxyRequest> bare =
        parseProxyRequest("GET HTTP://LOCALHOST HTTP/1.0\r\nHost: elsewhere\r\n\r\n", kMaxHead);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->target, (Target{"LOCALHOST", 80}));
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(forwardedHead(*bare, false),
              "GET / HTTP/1.0\r\nHost: LOCALHOST\r\nConnection: close\r\n\r\n");
}

TEST(ProxyRequest, WhatCannotBeServedIsRefusedWithItsStatus)
{
    const auto status = [](const std::string& bytes) {
        try {
            parseProxyRequest(bytes, kMaxHead);
        } catch (const ProxyRequestError& e) {
            return e.status();
        }
        return 0;
    };
    const struct {
        std::string bytes;
        int status;
    } cases[] = {
        {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 400}, // origin form
        {"GET https://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
        {"GET ftp://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
        {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", 400},                         // no port
        {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", 400},                         // IPv6
        {"CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n", 400},                   // no port
        {"CONNECT " + std::string(256, 'a') + ":443 HTTP/1.1\r\n\r\n", 400}, // SOCKS5 cannot
        {"POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
        {"GET http://user@127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
        {"\x16\x03\x01 not http\r\n\r\n", 400},
        {"GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a') + "\r\n\r\n", 431},
        {"GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a'), 431}, // not whole
        // The framing named as hop-by-hop: dropped, the body would go on as a request.
        {"POST http://127.0.0.1/ HTTP/1.1\r\nConnection: content-length\r\n"
         "Content-Length: 5\r\n\r\n",
         400},
        {"POST http://127.0.0.1/ HTTP/1.1\r\nConnection: keep-alive, Transfer-Encoding\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         400},
        {"POST http://127.0.0.1/ HTTP/1.0\r\nProxy-Connection: Content-Length\r\n"
         "Content-Length: 5\r\n\r\n",
         400},
        // Equal lengths twice, or as a list, are refused as the judge refuses them.
        {"POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
        {"POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", 400},
        // Served: only the head has a limit, and Connection may name other fields.
        {"POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 0},
        {"POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: 5368709120\r\n\r\n", 0},
        {"POST http://127.0.0.1/ HTTP/1.1\r\nConnection: x-length\r\nX-Length: 1\r\n"
         "Content-Length: 5\r\n\r\n",
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status(c.bytes), c.status) << c.bytes.substr(0, 60);
}

} // namespace
