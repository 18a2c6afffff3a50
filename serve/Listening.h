#pragma once
// The listening rule of the rotating proxy and of its status: for their own translation units,
// which see Asio.

#include "base/Failure.h"
#include "check/Listening.h"

#include <cstdint>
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

} // namespace quarrix
