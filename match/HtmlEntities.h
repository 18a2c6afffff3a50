#pragma once

#include "match/FindChar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarrix {

// The longest entity read: "&#1114111;" or "&#x10FFFF;".
inline constexpr int kMaxEntity = 10;

// What an entity that stands for a character no rule looks at becomes: every character but
// the ASCII ones (bar U+0000, which would end the search) and the no-break space.
inline constexpr char kEntityStandIn = 0x1A;

namespace scan {

// The value of c as a digit of the base (10 or 16), or 16 when it is none.
template <typename Char> constexpr unsigned digitValue(Char c, unsigned base)
{
    const unsigned u = static_cast<unsigned>(c);
    if (u - unsigned{'0'} < 10u)
        return u - unsigned{'0'};
    if (base == 16 && (u | 0x20u) - unsigned{'a'} < 6u)
        return (u | 0x20u) - unsigned{'a'} + 10;
    return 16;
}

template <typename Char> constexpr Char standingFor(std::uint32_t value)
{
    return (value >= 1 && value < 0x80) || value == 0xA0 ? static_cast<Char>(value)
                                                         : static_cast<Char>(kEntityStandIn);
}

// Reads the entity that may start at p (*p == '&'): "&#" and 1 to 7 decimal digits, "&#x" (or
// X) and 1 to 6 hex digits, or "&nbsp", each ended by ";". Returns its length, or 0 when there
// is none, and sets what it stands for. Sets cut when the text ends before it can tell.
template <typename Char> int readEntity(const Char* p, const Char* end, Char& decoded, bool& cut)
{
    const std::ptrdiff_t left = end - p;
    cut = false;
    if (left < 2) {
        cut = true;
        return 0;
    }
    if (p[1] == Char('#')) {
        const bool hex = left > 2 && (static_cast<unsigned>(p[2]) | 0x20u) == unsigned{'x'};
        const unsigned base = hex ? 16 : 10;
        const std::ptrdiff_t first = hex ? 3 : 2;
        const std::ptrdiff_t most = hex ? 6 : 7;
        std::uint32_t value = 0;
        std::ptrdiff_t i = first;
        while (i < left && i - first < most) {
            const unsigned digit = digitValue(p[i], base);
            if (digit >= base)
                break;
            value = value * base + digit;
            ++i;
        }
        if (i == left) {
            cut = true;
            return 0;
        }
        if (i == first || p[i] != Char(';'))
            return 0;
        decoded = standingFor<Char>(value);
        return static_cast<int>(i + 1);
    }
    static constexpr char kNbsp[] = "&nbsp;";
    for (std::ptrdiff_t i = 1; i < 6; ++i) {
        if (i == left) {
            cut = true;
            return 0;
        }
        if (p[i] != Char(kNbsp[i]))
            return 0;
    }
    decoded = standingFor<Char>(0xA0);
    return 6;
}

// The first entity in [begin, end), or end.
template <typename Char> const Char* firstEntity(const Char* begin, const Char* end)
{
    for (const Char* p = begin;; ++p) {
        p = findChar(p, end, Char('&'));
        Char decoded;
        bool cut;
        if (p == end || readEntity(p, end, decoded, cut) != 0)
            return p;
    }
}

} // namespace scan

// Copies [begin, end) to out with each entity replaced by the character it stands for; out may
// be begin itself, for the text only shrinks. Returns the end of what was written; rest is the
// first character not taken: end, or, unless last, an entity that end may have cut short,
// which waits for the text after it.
template <typename Char>
Char* decodeEntities(const Char* begin, const Char* end, Char* out, bool last, const Char*& rest)
{
    const Char* p = begin;
    while (true) {
        const Char* amp = scan::findChar(p, end, Char('&'));
        std::memmove(out, p, static_cast<std::size_t>(amp - p) * sizeof(Char));
        out += amp - p;
        if (amp == end) {
            rest = end;
            return out;
        }
        Char decoded;
        bool cut;
        const int length = scan::readEntity(amp, end, decoded, cut);
        if (cut && !last) {
            rest = amp;
            return out;
        }
        *out++ = length != 0 ? decoded : *amp;
        p = amp + (length != 0 ? length : 1);
    }
}

} // namespace quarrix
