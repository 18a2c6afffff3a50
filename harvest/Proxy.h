#pragma once

#include <cstdint>

namespace quarrix {

// A find of the strict and cells matchers as values: the IPv4 address, most significant octet
// first, and the port.
struct Proxy {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

// "255.255.255.255:65535"
inline constexpr int kMaxProxyText = 21;

namespace scan {

template <typename Char> Char* writeNumber(unsigned value, Char* out)
{
    Char digits[5];
    int n = 0;
    do {
        digits[n++] = static_cast<Char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

} // namespace scan

// Writes the find as a.b.c.d:port, each number without leading zeros, at out (room for
// kMaxProxyText characters); returns the end of what was written.
template <typename Char> Char* formatProxy(const Proxy& proxy, Char* out)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out = scan::writeNumber((proxy.ip >> shift) & 0xFFu, out);
        *out++ = shift != 0 ? Char('.') : Char(':');
    }
    return scan::writeNumber(proxy.port, out);
}

} // namespace quarrix
