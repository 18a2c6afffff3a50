#pragma once
// The listening rule of the rotating proxy and of its status: for their own translation units,
// which see Asio.

#include "base/Failure.h"
#include "check/Listening.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quarrix {

// Listens at address:port: an IP address, and a loopback one unless clients must
// authenticate (beyond: why, for the refusal). Throws Failure(address, reason) when it may
// not or cannot.
inline void listenServed(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port,
                         bool authenticated, const char* beyond)
{
    error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec)
        throw Failure(address, "not an IP address");
    if (!authenticated && !ip.is_loopback())
        throw Failure(address, beyond);
    ec = listenAt(acceptor, tcp::endpoint(ip, port));
    if (ec)
        throw Failure(address + ':' + std::to_string(port), ec.message());
}

// The next client of acceptor; none when accepting failed. Out of files or memory for a moment,
// it pauses first: a pause, not a spin (not when the acceptor was closed).
inline Task<std::optional<tcp::socket>> nextClient(tcp::acceptor& acceptor,
                                                   asio::steady_timer& pause)
{
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use, ec));
    if (!ec)
        co_return std::move(socket);
    if (ec != asio::error::operation_aborted) {
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(use, ec));
    }
    co_return std::nullopt;
}

} // namespace quarrix
