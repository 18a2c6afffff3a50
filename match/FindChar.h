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

} // namespace quarrix::scan
