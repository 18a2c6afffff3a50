#pragma once

#include "HtmlEntities.h"
#include "StrictScan.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace quarrix {

// The most characters between an address and its port: further apart, they are not side by
// side, and a text read a chunk at a time need only keep this much of one chunk for the next.
inline constexpr int kMaxCellsGap = 1024;
// The longest find: an address, the gap, a port.
inline constexpr int kMaxCellsFind = 15 + kMaxCellsGap + 5;

namespace scan {

// What may stand between an address and its port (capture 1): a JSON key named port, HTML
// comments and tags, white space, quotes and the characters : , ; = |. Callout 1, right after
// it, fails a gap longer than kMaxCellsGap.
inline constexpr char kGapPattern[] = "((?:"
                                      "(?:\"[Pp][Oo][Rr][Tt]\"|'[Pp][Oo][Rr][Tt]')"
                                      "[\\t\\n\\x0B\\f\\r \\xA0]*:"
                                      "|<!--(?:(?!-->)[\\s\\S])*-->"
                                      "|<(?!!--)[A-Za-z/!?][^>]*>"
                                      "|[\\t\\n\\x0B\\f\\r \\xA0\"':,;=|]"
                                      ")*)(?C1)";

} // namespace scan

// What scanCells finds in a text whose entities stand decoded, as a regular expression: an
// address as strict's that no digit follows, the gap, a port as strict's. The port is the next
// number: a digit ends the gap, so a dotted group after the address is no port.
inline constexpr auto kCellsPattern =
    scan::joinText(scan::kIpv4Pattern, "(?![0-9])", scan::kGapPattern, scan::kPortPattern);

namespace scan {

enum GapClass : unsigned char { kNotGap, kSpacing, kQuote, kOpen, kDigit };

inline constexpr auto kGapClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (const char c : {'\t', '\n', '\v', '\f', '\r', ' ', ':', ',', ';', '=', '|'})
        classes[static_cast<unsigned char>(c)] = kSpacing;
    classes[0xA0] = kSpacing;
    classes['"'] = classes['\''] = kQuote;
    classes['<'] = kOpen;
    for (int c = '0'; c <= '9'; ++c)
        classes[static_cast<std::size_t>(c)] = kDigit;
    return classes;
}();

template <typename Char> unsigned gapClass(Char c)
{
    const auto u = static_cast<std::make_unsigned_t<Char>>(c);
    return u < 256 ? kGapClasses[u] : unsigned{kNotGap};
}

template <typename Char> bool isBlank(Char c)
{
    return gapClass(c) == kSpacing && c != Char(':') && c != Char(',') && c != Char(';') &&
           c != Char('=') && c != Char('|');
}

// Past `"port":` (any case, either quote, blanks before the colon) at p, or null.
template <typename Char> const Char* afterPortKey(const Char* p, const Char* end)
{
    static constexpr char kPort[] = "port";
    if (end - p < 7)
        return nullptr;
    for (int i = 0; i < 4; ++i)
        if ((static_cast<unsigned>(p[1 + i]) | 0x20u) != static_cast<unsigned>(kPort[i]))
            return nullptr;
    if (p[5] != p[0])
        return nullptr;
    p += 6;
    while (p != end && isBlank(*p))
        ++p;
    return p != end && *p == Char(':') ? p + 1 : nullptr;
}

// Past the tag or comment at p (*p == '<') when it ends before stop, or null.
template <typename Char> const Char* afterTag(const Char* p, const Char* stop)
{
    if (stop - p < 3)
        return nullptr;
    if (p[1] == Char('!') && stop - p >= 4 && p[2] == Char('-') && p[3] == Char('-')) {
        for (const Char* x = p + 4; stop - x >= 3; ++x) {
            if (*x == Char(0)) // the search ends there
                return nullptr;
            if (x[0] == Char('-') && x[1] == Char('-') && x[2] == Char('>'))
                return x + 3;
        }
        return nullptr;
    }
    if (!isLetter(p[1]) && p[1] != Char('/') && p[1] != Char('!') && p[1] != Char('?'))
        return nullptr;
    for (const Char* x = p + 2; x != stop; ++x) {
        if (*x == Char('>'))
            return x + 1;
        if (*x == Char(0))
            return nullptr;
    }
    return nullptr;
}

// The first digit after the gap that starts at p, when the gap is made of what may stand
// between an address and its port and is at most kMaxCellsGap long; else null.
template <typename Char> const Char* portAfterGap(const Char* p, const Char* end)
{
    const Char* const stop = end - p > kMaxCellsGap ? p + kMaxCellsGap + 1 : end;
    while (p < stop) {
        switch (gapClass(*p)) {
        case kDigit:
            return p;
        case kSpacing:
            ++p;
            break;
        case kQuote:
            if (const Char* key = afterPortKey(p, end))
                p = key;
            else
                ++p;
            break;
        case kOpen:
            p = afterTag(p, stop);
            if (!p)
                return nullptr;
            break;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace scan

// Calls found(begin, end, proxy) for every find of the cells rule in [begin, end), in order,
// until found returns false: an address and the port that a person reading the page sees
// beside it, written ip:port or apart. The text's entities must be decoded already
// (decodeEntities). Nothing at or after the first U+0000 is searched; `before` is the
// character just before begin. Char is char (ISO-8859-1) or char16_t.
//
// Every find starts with a dotted quad, whose last dot has another dot with a digit on either
// side two to four places before it, and that one another: the masks of 64 characters at a
// time give those dots, and each is read from there, back to the address's start and on
// through the gap to the port.
template <typename Char, typename Found>
void scanCells(const Char* const begin, const Char* const end, Found&& found,
               Char before = Char(' '))
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    assert(begin <= end);
    using scan::kBlock;
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

    const Char* base = begin;
    const Char* resume = begin; // the next find starts here or later
    std::uint64_t prevDigit = scan::isDigit(before) ? kTop : 0;
    std::uint64_t prevDot = before == Char('.') ? kTop : 0;
    std::uint64_t prevPair = 0, prevSecond = 0;
    while (base < end) {
        const std::ptrdiff_t left = end - base;
        scan::Masks m = left >= kBlock ? scan::classifyFull(base) : scan::classifyTail(base, left);
        bool last = left <= kBlock;

        // A dot at bit 63 may have a digit after it in the next block.
        const std::uint64_t pair =
            m.dot & ((m.digit << 1) | (prevDigit >> 63)) & ((m.digit >> 1) | kTop);
        const std::uint64_t second =
            pair & ((pair << 2) | (pair << 3) | (pair << 4) | (prevPair >> 62) | (prevPair >> 61) |
                    (prevPair >> 60));
        std::uint64_t third = pair & ((second << 2) | (second << 3) | (second << 4) |
                                      (prevSecond >> 62) | (prevSecond >> 61) | (prevSecond >> 60));
        if (m.nul != 0) {
            third &= (m.nul & -m.nul) - 1;
            last = true;
        }

        const Char* restart = nullptr;
        while (third != 0) {
            const int q = __builtin_ctzll(third);
            third &= third - 1;

            int lengths[4];
            const int back = scan::addressBack<2>(scan::window16(prevDigit, m.digit, q),
                                                  scan::window16(prevDot, m.dot, q), lengths);
            const std::ptrdiff_t at = base - begin + q;
            if (back == 0 || back > at)
                continue;
            const Char* dot = base + q;
            const Char* start = dot - back;
            if (start < resume || scan::isLetter(start == begin ? before : start[-1]))
                continue;
            const Char* fourth = dot + 1;
            int digits = 0;
            while (digits < 4 && end - fourth > digits && scan::isDigit(fourth[digits]))
                ++digits;
            if (digits == 0 || digits > 3)
                continue;
            lengths[3] = digits;

            std::uint32_t ip;
            std::uint16_t port;
            const Char* portStart;
            const Char* portEnd;
            if (!scan::addressValue(start, lengths, ip) ||
                !(portStart = scan::portAfterGap(fourth + digits, end)) ||
                !scan::readPort(portStart, end, port, portEnd))
                continue;
            if (!found(start, portEnd, Proxy{ip, port}))
                return;
            resume = portEnd;
            if (portEnd - base >= kBlock) {
                restart = portEnd;
                break;
            }
        }
        if (restart) {
            // Nothing before the end of the find takes part again; a digit stands just before.
            base = restart;
            prevDigit = kTop;
            prevDot = prevPair = prevSecond = 0;
            continue;
        }
        if (last)
            return;
        prevDigit = m.digit;
        prevDot = m.dot;
        prevPair = pair;
        prevSecond = second;
        base += kBlock;
    }
}

// scanCells over a whole text with its entities as they stand: when it has any, the finds'
// begin and end point into a decoded copy of it.
template <typename Char, typename Found>
void scanCellsText(const Char* begin, const Char* end, Found&& found)
{
    const Char* entity = scan::firstEntity(begin, end);
    if (entity == end) {
        scanCells(begin, end, found);
        return;
    }
    std::basic_string<Char> text(begin, end);
    Char* from = text.data() + (entity - begin);
    const Char* rest;
    const Char* decodedEnd =
        decodeEntities<Char>(from, text.data() + text.size(), from, true, rest);
    scanCells<Char>(text.data(), decodedEnd, found);
}

} // namespace quarrix
