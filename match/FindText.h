#pragma once

#include "match/BlockMasks.h"

namespace quarrix {

// "255.255.255.255:65535"
inline constexpr int kMaxProxyText = 21;

// Writes a find of the strict or cells rule, [begin, end), as it is printed: its first four
// numbers joined by dots, a colon and its last number (the port), each without leading zeros.
// out has room for kMaxProxyText characters; returns the end of what was written.
template <typename In, typename Out> Out* formatFind(const In* begin, const In* end, Out* out)
{
    const In* p = begin;
    for (int number = 0; number < 4; ++number) {
        while (*p == In('0') && scan::isDigit(p[1]))
            ++p;
        while (scan::isDigit(*p))
            *out++ = static_cast<Out>(*p++);
        *out++ = number < 3 ? Out('.') : Out(':');
        ++p;
    }
    const In* port = end;
    while (scan::isDigit(port[-1]))
        --port;
    while (*port == In('0') && port + 1 != end)
        ++port;
    while (port != end)
        *out++ = static_cast<Out>(*port++);
    return out;
}

} // namespace quarrix
