#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarrix {

// The address pattern, as a regular expression: what the scanner below finds.
inline constexpr char kAddressPattern[] = R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{1,5})";

template <typename Char> struct AddressFind {
    const Char* begin = nullptr; // nullptr: no find
    const Char* end = nullptr;
    explicit operator bool() const { return begin != nullptr; }
};

namespace detail {

template <typename Char> constexpr bool isDigit(Char c)
{
    return static_cast<unsigned>(c) - unsigned{'0'} < 10u;
}

// The first ':' or U+0000 in [p, end), or end.
template <typename Char> const Char* findColonOrNul(const Char* p, const Char* end)
{
#if defined(__SSE2__)
    if constexpr (sizeof(Char) == 1 || sizeof(Char) == 2) {
        constexpr std::ptrdiff_t lanes = 16 / sizeof(Char);
        const __m128i zero = _mm_setzero_si128();
        const __m128i colon = sizeof(Char) == 1 ? _mm_set1_epi8(':') : _mm_set1_epi16(':');
        while (end - p >= lanes) {
            __m128i v;
            std::memcpy(&v, p, 16);
            __m128i hit;
            if constexpr (sizeof(Char) == 1)
                hit = _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, zero));
            else
                hit = _mm_or_si128(_mm_cmpeq_epi16(v, colon), _mm_cmpeq_epi16(v, zero));
            if (const int mask = _mm_movemask_epi8(hit))
                return p +
                       __builtin_ctz(static_cast<unsigned>(mask)) / static_cast<int>(sizeof(Char));
            p += lanes;
        }
    }
#endif
    while (p != end && *p != Char(':') && *p != Char(0))
        ++p;
    return p;
}

// Steps back over the digits that end just before p, not below floor, at most limit + 1 of
// them (so that a run longer than limit shows). Returns how many it stepped over.
template <typename Char> int digitsBefore(const Char* p, const Char* floor, int limit)
{
    int n = 0;
    while (n <= limit && p - n > floor && isDigit(p[-n - 1]))
        ++n;
    return n;
}

} // namespace detail

// The first find of the address pattern in [from, end) under leftmost, greedy matching, or
// none; the search never reads past the first U+0000. Precondition: from <= end.
//
// Every find holds exactly one ':', and the text before it decides everything: each of the
// last three numbers is the whole digit run between two separators, and the first is the last
// one to three digits of its run, but not before `from`. So the scanner jumps from colon to
// colon and checks the few characters around each.
template <typename Char> AddressFind<Char> findAddress(const Char* from, const Char* end)
{
    static_assert(std::is_integral_v<Char> || std::is_same_v<Char, char16_t>);
    using detail::digitsBefore;
    using detail::isDigit;

    const Char* p = from;
    while (true) {
        const Char* colon = detail::findColonOrNul(p, end);
        if (colon == end || *colon == Char(0))
            return {};
        p = colon + 1;
        if (p == end || !isDigit(*p))
            continue;

        const Char* q = colon; // the separator after the number being checked
        bool ok = true;
        for (int group = 0; group < 3 && ok; ++group) {
            const int n = digitsBefore(q, from, 3);
            ok = n >= 1 && n <= 3 && q - n - 1 >= from && q[-n - 1] == Char('.');
            q -= n + 1;
        }
        if (!ok)
            continue;
        const int first = digitsBefore(q, from, 2); // stops after 3
        if (first == 0)
            continue;

        const Char* portEnd = p;
        while (portEnd != end && portEnd - p < 5 && isDigit(*portEnd))
            ++portEnd;
        return {q - first, portEnd};
    }
}

} // namespace quarrix
