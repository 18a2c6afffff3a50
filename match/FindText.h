#pragma once

#include "match/BlockMasks.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarrix {

// "255.255.255.255:65535"
inline constexpr int kMaxProxyText = 21;

namespace scan {

// Bit i for each of the n (8 or 16) characters at p that is a digit, a dot, a '0'.
template <typename In, int n> struct FindMasks {
    std::uint32_t digit = 0, dot = 0, zero = 0;

    explicit FindMasks(const In* p)
    {
#if defined(__SSE2__)
        __m128i v;
        if constexpr (sizeof(In) == 1) {
            v = n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                        : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        } else {
            // Signed packing keeps ASCII and makes anything else 0x7F or 0x80.
            const auto* at = reinterpret_cast<const __m128i*>(p);
            const __m128i low = _mm_loadu_si128(at);
            v = _mm_packs_epi16(low, n == 16 ? _mm_loadu_si128(at + 1) : low);
        }
        const auto bits = [](__m128i m) {
            return static_cast<std::uint32_t>(_mm_movemask_epi8(m)) & ((1u << n) - 1);
        };
        digit = bits(_mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('0' + 128))),
                                    _mm_set1_epi8(-128 + 10)));
        dot = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
        zero = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
#else
        for (int i = 0; i < n; ++i) {
            digit |= std::uint32_t{isDigit(p[i])} << i;
            dot |= std::uint32_t{p[i] == In('.')} << i;
            zero |= std::uint32_t{p[i] == In('0')} << i;
        }
#endif
    }
};

// The zeros of `zeros` in runs that begin at a bit of `starts`: adding those bits carries
// through each such run and clears it.
inline std::uint32_t runsFrom(std::uint32_t starts, std::uint32_t zeros)
{
    return zeros & ~(zeros + (starts & zeros));
}

// Each of the n characters at p whose bit is set in keep, in order, written at out: every
// character stored, the place moved on by its bit, so that no branch depends on the text.
template <int n, typename In, typename Out>
Out* keepChars(const In* p, std::uint32_t keep, Out* out)
{
    for (int i = 0; i < n; ++i) {
        *out = static_cast<Out>(p[i]);
        out += (keep >> i) & 1;
    }
    return out;
}

} // namespace scan

// Writes a find of the strict or cells rule, [begin, end), as it is printed: its first four
// numbers joined by dots, a colon and its last number (the port), each without leading zeros.
// out has room for kMaxProxyText characters; returns the end of what was written.
template <typename In, typename Out> Out* formatFind(const In* begin, const In* end, Out* out)
{
    if (end - begin >= 16) {
        // The address is in the first 15 characters (four numbers of at most three digits),
        // and what follows it is neither digit nor dot; the port is the last run of digits, of
        // at most five, in the last 8. Bits tell which characters are written, not branches:
        // how long each number is varies from find to find and would be mispredicted.
        const scan::FindMasks<In, 16> head(begin);
        const int addressLength = __builtin_ctz(~(head.digit | head.dot));
        const std::uint32_t address = (std::uint32_t{1} << addressLength) - 1;
        const std::uint32_t numberStarts = head.digit & ~(head.digit << 1);
        const std::uint32_t leading =
            scan::runsFrom(numberStarts, head.zero & address) & (head.digit >> 1);
        const In* const tail = end - 8;
        const scan::FindMasks<In, 8> last(tail);
        const int digits = __builtin_clz(~(last.digit << 24));
        const std::uint32_t port = 0xFFu & (0xFFu << (8 - digits));
        // Its zeros before its first other digit, but for its last character.
        const std::uint32_t zeros = scan::runsFrom(port & ~(port << 1), last.zero & port & 0x7Fu);
        if constexpr (std::is_same_v<In, Out>) {
            // No number starts with a zero, as in most finds: a few wide moves, each straight
            // into out, none read back before it is done (which would wait for them all): the
            // address and what follows it, the colon over the first of that, and five
            // characters for the port, its digits moved down to their start.
            if ((leading | zeros) == 0) {
                std::memcpy(out, begin, 16 * sizeof(In));
                out[addressLength] = In(':');
                using Eight = std::conditional_t<sizeof(In) == 1, std::uint64_t, unsigned __int128>;
                Eight chars;
                std::memcpy(&chars, tail, sizeof chars);
                // A find's port has one digit at least.
                chars >>= 8 * sizeof(In) * (static_cast<unsigned>(8 - digits) & 7);
                Out* const portAt = out + addressLength + 1;
                std::memcpy(portAt, &chars, 4 * sizeof(In));
                portAt[4] = static_cast<In>(chars >> (32 * sizeof(In)));
                return portAt + digits;
            }
        }
        out = scan::keepChars<15>(begin, address & ~leading, out);
        *out++ = Out(':');
        return scan::keepChars<8>(tail, port & ~zeros, out);
    }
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
