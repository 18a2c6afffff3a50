#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// A find to check: an IPv4 address and a port.
struct ProxyAddress {
    std::uint32_t ip = 0; // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    std::uint16_t port = 0;

    // a.b.c.d:port, without leading zeros.
    std::string toString() const;
    // The address and the port in one number, 48 bits.
    std::uint64_t key() const { return std::uint64_t{ip} << 16 | port; }
    // a.b.c.d
    std::string ipText() const;
    // Whether the address is no public one: "this network", loopback, private, shared,
    // link-local, benchmarking, multicast or reserved. A harvested page can name such an
    // address to point a check at the checker's own machine or network.
    bool isLocalOrReserved() const;

    friend bool operator==(const ProxyAddress&, const ProxyAddress&) = default;
};

// "a.b.c.d:port" exactly: four numbers of 1 to 3 digits from 0 to 255 and a port from 1 to
// 65535 (leading zeros read as decimal). Nothing else on the text.
std::optional<ProxyAddress> parseProxyAddress(std::string_view text);

// A user name and password a proxy asks for: each 1 to 255 bytes, no control character.
struct ProxyCredentials {
    std::string user;
    std::string password;
};

// A line of a list of finds: an address, with credentials when the line gives them.
struct ProxyLine {
    ProxyAddress address;
    std::optional<ProxyCredentials> credentials;
};

// "ip:port", "ip:port:user:pass" (a line that starts with ip:port and a colon; the user up to
// the next colon, the password the rest of the line) or "user:pass@ip:port" (the user up to
// the first colon, the password up to the last "@"); none when the line is none of these.
std::optional<ProxyLine> parseProxyLine(std::string_view text);

} // namespace quarrix
