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
    // a.b.c.d
    std::string ipText() const;

    friend bool operator==(const ProxyAddress&, const ProxyAddress&) = default;
};

// "a.b.c.d:port" exactly: four numbers of 1 to 3 digits from 0 to 255 and a port from 1 to
// 65535 (leading zeros read as decimal). Nothing else on the text.
std::optional<ProxyAddress> parseProxyAddress(std::string_view text);

} // namespace quarrix
