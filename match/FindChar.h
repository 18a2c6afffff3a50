#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarrix::scan {

// The first c in [p, end), or end.
template <typename Char> const Char* findChar(const Char* p, const Char* end, Char c)
{
    if constexpr (sizeof(Char) == 1) {
        const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
        return at ? static_cast<const Char*>(at) : end;
    } else {
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
        for (; end - p >= 16; p += 16) {
            const auto* at = reinterpret_cast<const __m128i*>(p);
            const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(at), wanted);
            const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), wanted);
            if (const int bits = _mm_movemask_epi8(_mm_packs_epi16(low, high)))
                return p + __builtin_ctz(static_cast<unsigned>(bits));
        }
#endif
        while (p != end && *p != c)
            ++p;
        return p;
    }
}

// The first place in [p, end) where first stands and then second, the latter in either case
// (second lower case, or a character that | 0x20 leaves as it is, such as '/'); end if none.
// One compare of sixteen characters finds the candidates for both, so that a page's many '<'
// of other tags cost nothing one at a time.
inline const char16_t* findPair(const char16_t* p, const char16_t* end, char16_t first,
                                char16_t second)
{
#if defined(__SSE2__)
    // Signed packing keeps ASCII as it is and makes every other character 0x7F or 0x80, and
    // neither of those is first or second | 0x20.
    const __m128i wantFirst = _mm_set1_epi8(static_cast<char>(first));
    const __m128i wantSecond = _mm_set1_epi8(static_cast<char>(second));
    const __m128i fold = _mm_set1_epi8(0x20);
    for (; end - p >= 17; p += 16) {
        const auto* at = reinterpret_cast<const __m128i*>(p);
        const __m128i here = _mm_packs_epi16(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
        const auto* next = reinterpret_cast<const __m128i*>(p + 1);
        const __m128i after = _mm_packs_epi16(_mm_loadu_si128(next), _mm_loadu_si128(next + 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(here, wantFirst),
                                           _mm_cmpeq_epi8(_mm_or_si128(after, fold), wantSecond));
        if (const int bits = _mm_movemask_epi8(both))
            return p + __builtin_ctz(static_cast<unsigned>(bits));
    }
#endif
    for (; end - p >= 2; ++p)
        if (p[0] == first && (p[1] | 0x20) == second)
            return p;
    return end;
}

} // namespace quarrix::scan
