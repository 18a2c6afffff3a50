#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What the scanners see of a text: 64 characters at a time as bit masks of digits, dots,
// colons and U+0000.

namespace quarrix {

namespace scan {

// One block of text as bit masks: bit i stands for the block's character i.
struct Masks {
    std::uint64_t digit = 0, dot = 0, colon = 0, nul = 0;
};

inline constexpr std::ptrdiff_t kBlock = 64;

template <typename Char> constexpr bool isDigit(Char c)
{
    return static_cast<unsigned>(c) - unsigned{'0'} < 10u;
}

// A block shorter than kBlock; the bits past its end stay clear.
template <typename Char> Masks classifyTail(const Char* p, std::ptrdiff_t size)
{
    Masks m;
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        const Char c = p[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        m.digit |= isDigit(c) ? bit : 0;
        m.dot |= c == Char('.') ? bit : 0;
        m.colon |= c == Char(':') ? bit : 0;
        m.nul |= c == Char(0) ? bit : 0;
    }
    return m;
}

#if defined(__SSE2__)

// A digit c is one with c - '0' < 10 unsigned; subtracting '0' + 128 (or + 32768 for 16-bit
// lanes) instead turns that into one signed compare.

template <typename Char> [[gnu::always_inline]] inline Masks classifySse2(const Char* p)
{
    std::uint64_t digits = 0, dots = 0, colons = 0, nuls = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i digit, dot, colon, nul;
        if constexpr (sizeof(Char) == 1) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            digit = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('0' + 128))),
                                   _mm_set1_epi8(-128 + 10));
            dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
            colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
            nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
        } else {
            const auto* at = reinterpret_cast<const __m128i*>(p + 16 * k);
            const __m128i v[2] = {_mm_loadu_si128(at), _mm_loadu_si128(at + 1)};
            __m128i d[2], t[2], c[2], n[2];
            for (int h = 0; h < 2; ++h) {
                d[h] = _mm_cmplt_epi16(
                    _mm_sub_epi16(v[h], _mm_set1_epi16(static_cast<short>('0' + 32768))),
                    _mm_set1_epi16(-32768 + 10));
                t[h] = _mm_cmpeq_epi16(v[h], _mm_set1_epi16('.'));
                c[h] = _mm_cmpeq_epi16(v[h], _mm_set1_epi16(':'));
                n[h] = _mm_cmpeq_epi16(v[h], _mm_setzero_si128());
            }
            // Lanes are all ones or all zeros, so signed packing keeps them.
            digit = _mm_packs_epi16(d[0], d[1]);
            dot = _mm_packs_epi16(t[0], t[1]);
            colon = _mm_packs_epi16(c[0], c[1]);
            nul = _mm_packs_epi16(n[0], n[1]);
        }
        const int shift = 16 * k;
        digits |= std::uint64_t(unsigned(_mm_movemask_epi8(digit))) << shift;
        dots |= std::uint64_t(unsigned(_mm_movemask_epi8(dot))) << shift;
        colons |= std::uint64_t(unsigned(_mm_movemask_epi8(colon))) << shift;
        nuls |= std::uint64_t(unsigned(_mm_movemask_epi8(nul))) << shift;
    }
    return {digits, dots, colons, nuls};
}

template <typename Char> [[gnu::always_inline]] inline Masks classifyFull(const Char* p)
{
    return classifySse2(p);
}

#else

template <typename Char> Masks classifyFull(const Char* p)
{
    return classifyTail(p, kBlock);
}

#endif

// The 16 characters before position p of the block `cur`, from its masks and those of the
// block before, the nearest in bit 31.
[[gnu::always_inline]] inline std::uint32_t window16(std::uint64_t prev, std::uint64_t cur, int p)
{
    using u128 = unsigned __int128;
    const u128 both = (u128{cur} << 64) | prev;
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(both >> (48 + p))) << 16;
}

// The colons of a block that can end an address's fourth number: a digit on either side (the
// character after bit 63 lies in the next block, so that colon stays) and a dot two to four
// places before. Most colons of a page (times, URLs, styles) drop out here.
[[gnu::always_inline]] inline std::uint64_t addressColons(const Masks& m, std::uint64_t prevDigit,
                                                          std::uint64_t prevDot)
{
    return m.colon & ((m.digit << 1) | (prevDigit >> 63)) &
           ((m.digit >> 1) | (std::uint64_t{1} << 63)) &
           ((m.dot << 2) | (prevDot >> 62) | (m.dot << 3) | (prevDot >> 61) | (m.dot << 4) |
            (prevDot >> 60));
}

} // namespace scan

} // namespace quarrix
