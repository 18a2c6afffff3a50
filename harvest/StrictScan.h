#pragma once

#include "AddressScan.h"
#include "Proxy.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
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

template <typename Char> unsigned numberAt(const Char* p, int digits)
{
    unsigned value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 10 + static_cast<unsigned>(p[i] - Char('0'));
    return value;
}

// The 16 characters before position p of the block `cur`, from its masks and those of the
// block before, the nearest in bit 31.
inline std::uint32_t window16(std::uint64_t prev, std::uint64_t cur, int p)
{
    using u128 = unsigned __int128;
    const u128 both = (u128{cur} << 64) | prev;
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(both >> (48 + p))) << 16;
}

// Reads back from a separator (the colon, or the address's last dot) through Groups numbers of
// 1 to 3 digits, each with a dot before it, then the first number: 1 to 3 digits with neither
// a digit nor a dot before it. d and t are the window16 masks of digits and dots. Returns how
// many characters before the separator the address starts, or 0 when it has not that shape;
// lengths gets the numbers' lengths, the first number's first.
template <int Groups> int addressBack(std::uint32_t d, std::uint32_t t, int* lengths)
{
    bool ok = true;
    int back = 0;
    for (int group = 0; group < Groups; ++group) {
        const int n = __builtin_clz(~d);
        ok &= static_cast<unsigned>(n - 1) < 3u && ((t << n) >> 31) != 0;
        d <<= n + 1;
        t <<= n + 1;
        back += n + 1;
        lengths[Groups - group] = n;
    }
    const int first = __builtin_clz(~d);
    ok &= static_cast<unsigned>(first - 1) < 3u && ((t << first) >> 31) == 0;
    lengths[0] = first;
    return ok ? back + first : 0;
}

// The address whose numbers stand at start with the given lengths (each followed by one
// separator), or false when a number is over 255.
template <typename Char> bool addressValue(const Char* start, const int* lengths, std::uint32_t& ip)
{
    std::uint32_t value = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const unsigned octet = numberAt(start, lengths[i]);
        ok &= octet <= 255;
        value = value << 8 | octet;
        start += lengths[i] + 1;
    }
    ip = value;
    return ok;
}

// Whether a number that ends just before `after` ends there: no letter after it, nor a dot and
// a digit (the caller has seen that no digit follows).
template <typename Char> bool numberEndsAt(const Char* after, const Char* end)
{
    if (after == end)
        return true;
    if (isLetter(*after))
        return false;
    return !(*after == Char('.') && end - after > 1 && isDigit(after[1]));
}

// The port whose digits start at p: 1 to 5 digits, 1 to 65535, ending by numberEndsAt. Sets
// portEnd past its digits.
template <typename Char>
bool readPort(const Char* p, const Char* end, std::uint16_t& port, const Char*& portEnd)
{
    int digits = 0;
    while (digits < 6 && end - p > digits && isDigit(p[digits]))
        ++digits;
    if (digits == 0 || digits > 5)
        return false;
    const unsigned value = numberAt(p, digits);
    if (value == 0 || value > 65535 || !numberEndsAt(p + digits, end))
        return false;
    port = static_cast<std::uint16_t>(value);
    portEnd = p + digits;
    return true;
}

} // namespace scan

// Calls found(begin, end, proxy) for every find of the strict rule in [begin, end), in order,
// until found returns false; nothing at or after the first U+0000 is searched. `before` is the
// character just before begin (a blank when the text starts there). Char is char (bytes read
// as ISO-8859-1) or char16_t.
//
// Every find holds exactly one ':' with the address right before it, so the colons are sifted
// as the classic scanner sifts them; what survives is checked against the rule's values and
// boundaries. Finds cannot overlap: a port that a dot and a digit follow is no port.
template <typename Char, typename Found>
void scanStrict(const Char* const begin, const Char* const end, Found&& found,
                Char before = Char(' '))
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    assert(begin <= end);
    using scan::kBlock;

    const Char* base = begin;
    std::uint64_t prevDigit = scan::isDigit(before) ? std::uint64_t{1} << 63 : 0;
    std::uint64_t prevDot = before == Char('.') ? std::uint64_t{1} << 63 : 0;
    while (base < end) {
        const std::ptrdiff_t left = end - base;
        scan::Masks m = left >= kBlock ? scan::classifyFull(base) : scan::classifyTail(base, left);
        bool last = left <= kBlock;

        // As in the classic scanner: a digit on either side, a dot two to four places before.
        std::uint64_t colons = m.colon & ((m.digit << 1) | (prevDigit >> 63)) &
                               ((m.digit >> 1) | (std::uint64_t{1} << 63)) &
                               ((m.dot << 2) | (prevDot >> 62) | (m.dot << 3) | (prevDot >> 61) |
                                (m.dot << 4) | (prevDot >> 60));
        if (m.nul != 0) {
            colons &= (m.nul & -m.nul) - 1;
            last = true;
        }

        while (colons != 0) {
            const int p = __builtin_ctzll(colons);
            colons &= colons - 1;

            int lengths[4];
            const int back = scan::addressBack<3>(scan::window16(prevDigit, m.digit, p),
                                                  scan::window16(prevDot, m.dot, p), lengths);
            const std::ptrdiff_t at = base - begin + p;
            if (back == 0 || back > at) // a digit of `before` is no part of a find
                continue;
            const Char* colon = base + p;
            const Char* start = colon - back;
            if (scan::isLetter(start == begin ? before : start[-1]))
                continue;

            std::uint16_t port;
            const Char* portEnd;
            if (p < kBlock - 7) {
                // Six digits are too many: the masks tell at once for most colons.
                const int digits = __builtin_ctzll(~(m.digit >> (p + 1)));
                if (digits > 5)
                    continue;
            }
            std::uint32_t ip;
            if (!scan::addressValue(start, lengths, ip) ||
                !scan::readPort(colon + 1, end, port, portEnd))
                continue;
            if (!found(start, portEnd, Proxy{ip, port}))
                return;
        }
        if (last)
            return;
        prevDigit = m.digit;
        prevDot = m.dot;
        base += kBlock;
    }
}

} // namespace quarrix
