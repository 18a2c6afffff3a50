#include "serve/UpstreamWay.h"

#include "check/ProxyHandshake.h"
#include "check/TunnelReply.h"
#include "http/HttpError.h"

#include <boost/asio/read.hpp>

#include <array>

namespace quarrix {

Task<void> openWay(Guarded& up, const Upstream& u, const Target& target, const ProxyRequest* plain,
                   const std::string& sent)
{
    const tcp::endpoint to(asio::ip::address_v4(u.address.ip), u.address.port);
    co_await up.socket.async_connect(to, up.step());
    up.check("connect");
    const ProxyCredentials* login = u.login ? &*u.login : nullptr;
    switch (u.protocol) {
    case Protocol::Http: {
        if (!plain)
            throw Failure("http", "an HTTP proxy carries requests, not tunnels");
        const std::string authorization = login ? basicAuthorization(*login) : std::string();
        const std::string head =
            forwardedHead(*plain, true, login ? &authorization : nullptr) + sent;
        co_await send(up, head, "http");
        co_return;
    }
    case Protocol::Https: {
        const std::string request = connectRequest(target.host, target.port, login);
        co_await send(up, request, "connect");
        // Read as the checker reads it: an upstream it calls live is one to use.
        TunnelReply reply(ResponseLimits{});
        try {
            for (std::string got; !reply.read(got);) {
                got.clear();
                co_await readMore(up, got, "connect");
            }
        } catch (const HttpError& e) {
            throw Failure("connect", e.reason());
        }
        if (!reply.opens()) {
            const std::string why = "status " + std::to_string(reply.status());
            if (connectRefusesTarget(reply.status(), reply.reason()))
                throw TargetFailure("connect", why,
                                    reply.status() / 100 == 4 ? TargetFailure::Through::ThisOne
                                                              : TargetFailure::Through::Any);
            throw Failure("connect", why);
        }
        // A target that speaks first may have done so already.
        up.early = reply.after();
        break;
    }
    case Protocol::Socks5: {
        const std::string greeting = socks5Greeting(login != nullptr);
        co_await send(up, greeting, "socks5");
        std::array<unsigned char, 262> reply{};
        co_await asio::async_read(up.socket, asio::buffer(reply.data(), kSocks5ChoiceSize),
                                  up.step());
        up.check("socks5");
        if (checkSocks5Choice(reply.data(), login != nullptr) == 2) {
            const std::string credentials = socks5Login(*login);
            co_await send(up, credentials, "socks5");
            co_await asio::async_read(up.socket, asio::buffer(reply.data(), kSocks5LoginReplySize),
                                      up.step());
            up.check("socks5");
            checkSocks5LoginReply(reply.data());
        }
        const std::string request = socks5Request(target.host, target.port);
        co_await send(up, request, "socks5");
        co_await asio::async_read(up.socket, asio::buffer(reply.data(), kSocks5ReplyFront),
                                  up.step());
        up.check("socks5");
        if (socks5RefusesTarget(reply.data()))
            throw TargetFailure("socks5",
                                "the target cannot be reached (" + std::to_string(reply[1]) + ")");
        std::size_t rest = socks5ReplyRest(reply.data());
        if (rest == 0) {
            co_await asio::async_read(up.socket, asio::buffer(reply.data(), 1), up.step());
            up.check("socks5");
            rest = std::size_t{reply[0]} + 2;
        }
        co_await asio::async_read(up.socket, asio::buffer(reply.data(), rest), up.step());
        up.check("socks5");
        break;
    }
    case Protocol::Socks4: {
        const std::optional<ProxyAddress> ip = parseProxyAddress(target.toString());
        const std::string request =
            ip ? socks4Request(ip->ip, target.port) : socks4aRequest(target.host, target.port);
        co_await send(up, request, "socks4");
        std::array<unsigned char, kSocks4ReplySize> reply{};
        co_await asio::async_read(up.socket, asio::buffer(reply), up.step());
        up.check("socks4");
        if (socks4RefusesTarget(reply.data()))
            throw TargetFailure("socks4", "refused (91)", TargetFailure::Through::ThisOne);
        checkSocks4Reply(reply.data());
        break;
    }
    }
    // The way is open: a plain request goes in origin form, a tunnel's early bytes as sent.
    if (plain) {
        const std::string head = forwardedHead(*plain, false) + sent;
        co_await send(up, head, "request");
    } else if (!sent.empty()) {
        co_await send(up, sent, "request");
    }
}

} // namespace quarrix
