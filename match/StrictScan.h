#pragma once

#include "match/BlockMasks.h"
#include "match/FindChar.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace quarrix {

namespace scan {

template <typename T> inline constexpr std::size_t kTextSize = std::extent_v<T> - 1;
template <std::size_t N> inline constexpr std::size_t kTextSize<std::array<char, N>> = N - 1;

// String constants (literals or joinText's own results) one after another, as a constant.
template <typename... Parts> constexpr auto joinText(const Parts&... parts)
{
    std::array<char, (kTextSize<Parts> + ... + 1)> out{};
    std::size_t at = 0;
    ((std::copy_n(std::data(parts), kTextSize<Parts>, out.begin() + at), at += kTextSize<Parts>),
     ...);
    return out;
}

// Pieces of the rules as regular expressions (PCRE2 syntax), for the patterns below.
inline constexpr char kOctetPattern[] = "(?:25[0-5]|2[0-4][0-9]|[01][0-9][0-9]|[0-9][0-9]?)";
inline constexpr auto kIpv4Pattern =
    joinText("(?<![0-9A-Za-z.])", kOctetPattern, "\\.", kOctetPattern, "\\.", kOctetPattern, "\\.",
             kOctetPattern);
inline constexpr char kPortPattern[] =
    "(?=[0-9]{1,5}(?![0-9]))0*"
    "(?:[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
    "(?![0-9A-Za-z]|\\.[0-9])";

} // namespace scan

// What scanStrict finds, as a regular expression: four numbers of at most three digits and at
// most 255, a colon and a port of at most five digits and 1 to 65535; no digit, letter or dot
// before, no digit, letter, or dot and digit after.
inline constexpr auto kStrictPattern = scan::joinText(scan::kIpv4Pattern, ":", scan::kPortPattern);

namespace scan {

// Letters are the ASCII ones: the boundaries of a find are drawn by the characters of
// addresses and words in any language a page is written in.
template <typename Char> constexpr bool isLetter(Char c)
{
    return (static_cast<unsigned>(c) | 0x20u) - unsigned{'a'} < 26u;
}

template <typename Char> [[gnu::always_inline]] inline unsigned digitAt(const Char* p)
{
    return static_cast<unsigned>(*p) - unsigned{'0'};
}

// The 8 characters before e as bytes, the last in the highest; e[-8] to e[-1] must be
// readable. Characters beyond Latin-1 become 0xFF or 0, neither of which is a digit.
template <typename Char> [[gnu::always_inline]] inline std::uint64_t eightBefore(const Char* e)
{
    std::uint64_t x = 0;
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(&x, e - 8, 8);
    } else {
#if defined(__SSE2__)
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 8));
        x = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(chars, chars)));
#else
        for (int i = 0; i < 8; ++i)
            x |= std::uint64_t{e[i - 8] < 0x100 ? static_cast<unsigned>(e[i - 8]) : 0xFFu}
                 << (8 * i);
#endif
    }
    return x;
}

// How many digits (0 to `most`) stand from bit `from` of a block's digit mask on, when the
// answer lies within the block; else counted in the text from p.
template <typename Char>
[[gnu::always_inline]] inline int digitRun(std::uint64_t digit, int from, int most, const Char* p,
                                           const Char* end)
{
    if (from + most < 64) {
        const int run = __builtin_ctzll(~(digit >> from));
        return run < most ? run : most;
    }
    int run = 0;
    while (run < most && end - p > run && isDigit(p[run]))
        ++run;
    return run;
}

// The first three numbers of an address, read back from the dot after the third through the
// digit bits of the 12 characters before that dot (the nearest in bit 11): numbers of 1 to 3
// digits, one character between them, which must be a dot, and before the first a character
// that is no digit. An entry holds how far back the address starts (0: not that shape), the
// numbers' lengths (two bits each, the first's lowest) and, as bits of the same 12, the
// characters that must be dots. One lookup stands for a chain of dependent steps.
struct QuadShape {
    std::uint32_t bits; // back, then lengths from bit 4, then dots from bit 10

    unsigned back() const { return bits & 15; }
    unsigned lengths() const { return bits >> 4 & 63; }
    std::uint32_t dots() const { return bits >> 10; }
};

inline constexpr auto kQuadShapes = [] {
    std::array<QuadShape, 4096> shapes{};
    for (unsigned digits = 0; digits < 4096; ++digits) {
        int at = 11; // the character looked at, as a bit
        unsigned back = 0, lengths = 0, dots = 0;
        bool ok = true;
        for (int number = 0; number < 3 && ok; ++number) {
            unsigned n = 0;
            while (at >= 0 && (digits >> at & 1) != 0) {
                ++n;
                --at;
            }
            ok = n >= 1 && n <= 3 && at >= 0;
            back += n + (number < 2 ? 1 : 0);
            lengths = lengths << 2 | n;
            if (ok && number < 2)
                dots |= 1u << at;
            --at;
        }
        if (ok)
            shapes[digits] = {back | lengths << 4 | dots << 10};
    }
    return shapes;
}();

// An address's shape, read back from a separator (the colon, or the address's last dot)
// through Groups numbers of 1 to 3 digits, each with a dot before it, then the first number:
// 1 to 3 digits with neither a digit nor a dot before it. d and t are the window16 masks of
// digits and dots. back is how far before the separator the address starts, 0 when it has
// not that shape; lengths holds two bits a number, the first number's lowest.
struct AddressShape {
    int back;
    unsigned lengths;
};

template <int Groups>
[[gnu::always_inline]] inline AddressShape addressBefore(std::uint32_t d, std::uint32_t t)
{
    static_assert(Groups == 2 || Groups == 3);
    int last = 0; // the number before the colon, for the strict rule
    if constexpr (Groups == 3) {
        last = __builtin_clz(~d);
        if (static_cast<unsigned>(last - 1) >= 3u || ((t << last) >> 31) == 0)
            return {0, 0};
        d <<= last + 1;
        t <<= last + 1;
    }
    const QuadShape shape = kQuadShapes[d >> 20];
    const std::uint32_t dots = t >> 20;
    const unsigned back = shape.back();
    // The character before the address (bit 11 - back) is no dot.
    if (back == 0 || (dots & shape.dots()) != shape.dots() || ((dots >> (11 - back)) & 1) != 0)
        return {0, 0};
    if constexpr (Groups == 3)
        return {static_cast<int>(back) + last + 1, shape.lengths() | static_cast<unsigned>(last)
                                                                         << 6};
    else
        return {static_cast<int>(back), shape.lengths()};
}

// Whether the three digits at p make more than 255; p[0] to p[3] must be readable. They
// compare as one number of bytes, high digit first.
template <typename Char> [[gnu::always_inline]] inline bool over255(const Char* p)
{
    std::uint32_t chars;
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(&chars, p, 4);
    } else {
#if defined(__SSE2__)
        const __m128i wide = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        chars = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(wide, wide)));
#else
        return digitAt(p) * 100 + digitAt(p + 1) * 10 + digitAt(p + 2) > 255;
#endif
    }
    return __builtin_bswap32(chars) >> 8 > 0x323535u; // "255"
}

// Whether the numbers of an address that starts at `start` are at most 255, with the lengths
// of its four numbers as addressBefore gives them; the character after
// the address must be readable. Only numbers of three digits need looking at: the first is
// read from its start, the others from three characters before their ends, all within the
// address.
template <typename Char>
[[gnu::always_inline]] inline bool octetsFit(const Char* start, unsigned lengths)
{
    const unsigned first = lengths & 3;
    bool big = (first == 3) & over255(start);
    const Char* numberEnd = start + first;
    for (int i = 1; i < 4; ++i) {
        lengths >>= 2;
        const unsigned n = lengths & 3;
        numberEnd += n + 1;
        big |= (n == 3) & over255(numberEnd - 3);
    }
    return !big;
}

// Whether a number that ends just before `after` ends there: no letter after it, nor a dot and
// a digit (the caller has seen that no digit follows).
template <typename Char>
[[gnu::always_inline]] inline bool numberEndsAt(const Char* after, const Char* end)
{
    if (after == end)
        return true;
    if (isLetter(*after))
        return false;
    return !(*after == Char('.') && end - after > 1 && isDigit(after[1]));
}

// Whether the `digits` digits at p (the whole run) are a port: 1 to 5 digits, 1 to 65535,
// ending by numberEndsAt. The 8 characters before the digits' end must be readable, as they
// are after an address. A port needs no value: not all zeros, and five digits no more than
// "65535" compared as text, high digit first.
template <typename Char>
[[gnu::always_inline]] inline bool portAt(const Char* p, int digits, const Char* end)
{
    if (static_cast<unsigned>(digits - 1) >= 5u)
        return false;
    const std::uint64_t x = eightBefore(p + digits);
    const bool zero = (x & 0x0F0F0F0F0F0F0F0FULL & (~std::uint64_t{0} << (64 - 8 * digits))) == 0;
    const bool big = (digits == 5) & ((__builtin_bswap64(x) & 0xFFFFFFFFFFULL) > 0x3635353335ULL);
    return !(zero | big) && numberEndsAt(p + digits, end);
}

// Walks [begin, textEnd) up to its first U+0000 (found once, so that no block need look for
// it) 64 characters at a time, calling visit(base, end, m, prevDigit, prevDot) with each
// block's masks and the digit and dot masks of the block before it (of `before` alone for
// the first), until visit returns false.
template <typename Char, typename Visit>
[[gnu::always_inline]] inline void eachBlock(const Char* begin, const Char* textEnd, Char before,
                                             Visit&& visit)
{
    const Char* const end = findChar(begin, textEnd, Char(0));
    std::uint64_t prevDigit = isDigit(before) ? std::uint64_t{1} << 63 : 0;
    std::uint64_t prevDot = before == Char('.') ? std::uint64_t{1} << 63 : 0;
    for (const Char* base = begin; base < end; base += kBlock) {
        const std::ptrdiff_t left = end - base;
        const Masks m = left >= kBlock ? classifyFull(base) : classifyTail(base, left);
        if (!visit(base, end, m, prevDigit, prevDot) || left <= kBlock)
            return;
        prevDigit = m.digit;
        prevDot = m.dot;
    }
}

} // namespace scan

// Calls found(begin, end) for every find of the strict rule in [begin, end), in order, until
// found returns false; nothing at or after the first U+0000 is searched. `before` is the
// character just before begin (a blank when the text starts there). Char is char (bytes read
// as ISO-8859-1) or char16_t. formatFind prints a find.
//
// Every find holds exactly one ':' with the address right before it, so the colons are sifted
// as the classic scanner sifts them; what survives is checked against the rule's values and
// boundaries. Finds cannot overlap: a port that a dot and a digit follow is no port.
template <typename Char, typename Found>
void scanStrict(const Char* const begin, const Char* const textEnd, Found&& found,
                Char before = Char(' '))
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    assert(begin <= textEnd);
    scan::eachBlock(begin, textEnd, before,
                    [&](const Char* base, const Char* end, const scan::Masks& m,
                        std::uint64_t prevDigit, std::uint64_t prevDot) {
                        std::uint64_t colons = scan::addressColons(m, prevDigit, prevDot);
                        while (colons != 0) {
                            const int p = __builtin_ctzll(colons);
                            colons &= colons - 1;
                            const scan::AddressShape shape =
                                scan::addressBefore<3>(scan::window16(prevDigit, m.digit, p),
                                                       scan::window16(prevDot, m.dot, p));
                            // A digit of `before` is no part of a find.
                            if (shape.back == 0 || shape.back > base - begin + p)
                                continue;
                            const Char* colon = base + p;
                            const Char* start = colon - shape.back;
                            const int digits = scan::digitRun(m.digit, p + 1, 6, colon + 1, end);
                            if (scan::isLetter(start == begin ? before : start[-1]) ||
                                !scan::portAt(colon + 1, digits, end) ||
                                !scan::octetsFit(start, shape.lengths))
                                continue;
                            if (!found(start, colon + 1 + digits))
                                return false;
                        }
                        return true;
                    });
}

} // namespace quarrix
