#pragma once

#include "match/HtmlEntities.h"
#include "match/StrictScan.h"

#include <algorithm>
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

// Stretches of the text where a gap's search for the end of a comment or a tag reached the
// gap's end without it: [commentFrom, commentTo) holds no whole "-->", [tagFrom, tagTo) no
// '>'. Gaps overlap, so without them a comment or tag left open, an address every few
// characters before it, would be read again by every address, kMaxCellsGap characters each.
template <typename Char> struct GapSeen {
    const Char *commentFrom, *commentTo, *tagFrom, *tagTo;
};

// The first '>' in [p, stop), else stop.
template <typename Char> const Char* tagEnd(const Char* p, const Char* stop, GapSeen<Char>& seen)
{
    const Char* const from = p;
    if (seen.tagFrom <= p && p < seen.tagTo)
        p = std::min(seen.tagTo, stop);
    const Char* close = findChar(p, stop, Char('>'));
    if (close == stop) {
        seen.tagFrom = from;
        seen.tagTo = stop;
    }
    return close;
}

// Past the tag or comment at p (*p == '<') when it ends before stop, or null. The text holds
// no U+0000 before stop.
template <typename Char> const Char* afterTag(const Char* p, const Char* stop, GapSeen<Char>& seen)
{
    if (stop - p < 3)
        return nullptr;
    if (p[1] == Char('!') && stop - p >= 4 && p[2] == Char('-') && p[3] == Char('-')) {
        const Char* x = p + 4;
        // What was read before holds no whole "-->": one that is here ends past commentTo,
        // so starts at commentTo - 2 or later.
        if (seen.commentFrom <= x && x < seen.commentTo)
            x = std::max(x, seen.commentTo - 2);
        for (; stop - x >= 3; ++x)
            if (x[0] == Char('-') && x[1] == Char('-') && x[2] == Char('>'))
                return x + 3;
        seen.commentFrom = p + 4;
        seen.commentTo = stop;
        return nullptr;
    }
    if (!isLetter(p[1]) && p[1] != Char('/') && p[1] != Char('!') && p[1] != Char('?'))
        return nullptr;
    const Char* close = tagEnd(p + 2, stop, seen);
    return close != stop ? close + 1 : nullptr;
}

template <typename Char> bool isQuote(Char c)
{
    return c == Char('"') || c == Char('\'');
}

// Sixteen characters as bit masks, bit i for character i: digits, what may stand between
// tokens of a gap (white space, quotes, : , ; = |), '<' and '>'.
struct GapMasks {
    std::uint32_t digit = 0, spacing = 0, open = 0, close = 0;
};

#if defined(__SSE2__)

// c - lo < count, unsigned, as one signed compare (see classifySse2).
[[gnu::always_inline]] inline __m128i inRange(__m128i v, int lo, int count)
{
    return _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo + 128))),
                          _mm_set1_epi8(static_cast<char>(-128 + count)));
}

template <typename Char> [[gnu::always_inline]] inline GapMasks gapMasks(const Char* p)
{
    __m128i v;
    if constexpr (sizeof(Char) == 1) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        // Beyond Latin-1 saturates to 0xFF or 0, neither of which a gap holds.
        const auto* at = reinterpret_cast<const __m128i*>(p);
        v = _mm_packus_epi16(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
    }
    const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i open = is('<'), close = is('>');
    // ':' to '>' are one run: : ; < = >
    const __m128i punctuation = _mm_andnot_si128(_mm_or_si128(open, close), inRange(v, ':', 5));
    __m128i spacing = _mm_or_si128(inRange(v, '\t', 5), punctuation);
    for (const char c : {' ', static_cast<char>(0xA0), ',', '|', '"', '\''})
        spacing = _mm_or_si128(spacing, is(c));
    const auto bits = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
    return {bits(inRange(v, '0', 10)), bits(spacing), bits(open), bits(close)};
}

#else

template <typename Char> GapMasks gapMasks(const Char* p)
{
    GapMasks m;
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t bit = std::uint32_t{1} << i;
        const unsigned kind = gapClass(p[i]);
        m.digit |= kind == kDigit ? bit : 0;
        m.spacing |= kind == kSpacing || kind == kQuote ? bit : 0;
        m.open |= p[i] == Char('<') ? bit : 0;
        m.close |= p[i] == Char('>') ? bit : 0;
    }
    return m;
}

#endif

// The gap that starts at p, when it is made of what may stand between an address and its
// port and is at most kMaxCellsGap long: returns the port's first digit and sets digits to
// the length of its run of digits (at most 6); else null. Sixteen characters at a time, a
// token at a time, so that neither a gap's length nor a port's costs a branch per character.
// `seen` is what the searches of the text's gaps before this one found.
template <typename Char>
[[gnu::always_inline]] inline const Char* portAfterGap(const Char* p, const Char* end, int& digits,
                                                       GapSeen<Char>& seen)
{
    const Char* const stop = end - p > kMaxCellsGap ? p + kMaxCellsGap + 1 : end;
    while (stop - p >= 16) {
        const GapMasks w = gapMasks(p);
        const Char* next = nullptr; // where the next window starts, once this one is done
        unsigned at = 0;
        while (!next) {
            at += static_cast<unsigned>(__builtin_ctz(~(w.spacing >> at)));
            if (at >= 16) {
                // A quote at the end may begin a JSON key: it opens the next window.
                next = p + (isQuote(p[15]) ? 15 : 16);
                break;
            }
            const Char* here = p + at;
            if ((w.digit >> at) & 1) {
                digits = at <= 10 ? std::min(__builtin_ctz(~(w.digit >> at)), 6)
                                  : digitRun(std::uint64_t{0}, 64, 6, here, end);
                return here;
            }
            if ((w.open >> at) & 1) {
                if (at >= 13 || here[1] == Char('!')) { // near the window's end, or a comment
                    next = afterTag(here, stop, seen);
                    if (!next)
                        return nullptr;
                    break;
                }
                if (!isLetter(here[1]) && here[1] != Char('/') && here[1] != Char('?'))
                    return nullptr;
                const std::uint32_t closes = w.close >> (at + 2);
                if (closes == 0) {
                    const Char* close = tagEnd(p + 16, stop, seen);
                    if (close == stop)
                        return nullptr;
                    next = close + 1;
                    break;
                }
                at += 3 + static_cast<unsigned>(__builtin_ctz(closes));
                continue;
            }
            // A letter right after a quote: the quote may begin a JSON key.
            next = isQuote(here[-1]) ? afterPortKey(here - 1, end) : nullptr;
            if (!next)
                return nullptr;
        }
        p = next;
    }
    // Fewer than sixteen characters left to look at: one at a time.
    while (p < stop) {
        switch (gapClass(*p)) {
        case kDigit:
            digits = digitRun(std::uint64_t{0}, 64, 6, p, end);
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
            p = afterTag(p, stop, seen);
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

// Calls found(begin, end) for every find of the cells rule in [begin, end), in order, until
// found returns false: an address and the port that a person reading the page sees
// beside it, written ip:port or apart. The text's entities must be decoded already
// (decodeEntities). Nothing at or after the first U+0000 is searched; `before` is the
// character just before begin. Char is char (ISO-8859-1) or char16_t. formatFind prints a
// find.
//
// Every find starts with a dotted quad, whose last dot has another dot with a digit on either
// side two to four places before it, and that one another: the masks of 64 characters at a
// time give those dots, and each is read from there, back to the address's start and on
// through the gap to the port.
template <typename Char, typename Found>
void scanCells(const Char* const begin, const Char* const textEnd, Found&& found,
               Char before = Char(' '))
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    assert(begin <= textEnd);
    const Char* resume = begin; // the next find starts here or later
    scan::GapSeen<Char> seen{begin, begin, begin, begin};
    std::uint64_t prevPair = 0, prevSecond = 0;
    scan::eachBlock(
        begin, textEnd, before,
        [&](const Char* base, const Char* end, const scan::Masks& m, std::uint64_t prevDigit,
            std::uint64_t prevDot) {
            // A dot at bit 63 may have a digit after it in the next block.
            const std::uint64_t pair = m.dot & ((m.digit << 1) | (prevDigit >> 63)) &
                                       ((m.digit >> 1) | (std::uint64_t{1} << 63));
            const std::uint64_t second =
                pair & ((pair << 2) | (pair << 3) | (pair << 4) | (prevPair >> 62) |
                        (prevPair >> 61) | (prevPair >> 60));
            std::uint64_t third =
                pair & ((second << 2) | (second << 3) | (second << 4) | (prevSecond >> 62) |
                        (prevSecond >> 61) | (prevSecond >> 60));
            prevPair = pair;
            prevSecond = second;
            while (third != 0) {
                const int q = __builtin_ctzll(third);
                third &= third - 1;

                const scan::AddressShape shape = scan::addressBefore<2>(
                    scan::window16(prevDigit, m.digit, q), scan::window16(prevDot, m.dot, q));
                if (shape.back == 0 || shape.back > base - begin + q)
                    continue;
                const Char* dot = base + q;
                const Char* start = dot - shape.back;
                if (start < resume || scan::isLetter(start == begin ? before : start[-1]))
                    continue;
                const Char* fourth = dot + 1;
                const int digits = scan::digitRun(m.digit, q + 1, 4, fourth, end);
                if (digits == 0 || digits > 3)
                    continue;

                // A gap of one character, the colon of ip:port above all, is seen at once.
                const Char* gap = fourth + digits;
                const int at = q + 1 + digits; // the gap's bit in this block
                int portDigits = 0;
                const Char* port = nullptr;
                if (end - gap > 1 && scan::gapClass(*gap) == scan::kSpacing &&
                    scan::isDigit(gap[1])) {
                    port = gap + 1;
                    portDigits = scan::digitRun(m.digit, at + 1, 6, port, end);
                } else {
                    port = scan::portAfterGap(gap, end, portDigits, seen);
                }
                // The values last: reading them needs the text after the address.
                if (!port || !scan::portAt(port, portDigits, end) ||
                    !scan::octetsFit(start, shape.lengths | static_cast<unsigned>(digits) << 6))
                    continue;
                const Char* findEnd = port + portDigits;
                if (!found(start, findEnd))
                    return false;
                // The next find starts after this one: what this one spans is passed over, also
                // in the blocks it reaches into.
                resume = findEnd;
            }
            return true;
        });
}

// The text as the cells rule reads it: [begin, end) itself when it holds no entity, else a
// copy in `decoded` with its entities decoded. Moves begin to the text and returns its end.
template <typename Char>
const Char* cellsText(const Char*& begin, const Char* end, std::basic_string<Char>& decoded);

// The same, where the first '&' of [begin, end) is known already: amp, or end when none.
template <typename Char>
const Char* cellsText(const Char*& begin, const Char* end, std::basic_string<Char>& decoded,
                      const Char* amp)
{
    const Char* entity = scan::firstEntity(amp, end);
    if (entity == end)
        return end;
    decoded.assign(begin, end);
    Char* from = decoded.data() + (entity - begin);
    const Char* rest;
    begin = decoded.data();
    return decodeEntities<Char>(from, decoded.data() + decoded.size(), from, true, rest);
}

template <typename Char>
const Char* cellsText(const Char*& begin, const Char* end, std::basic_string<Char>& decoded)
{
    return cellsText(begin, end, decoded, scan::findChar(begin, end, Char('&')));
}

} // namespace quarrix
