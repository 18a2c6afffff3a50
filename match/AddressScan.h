#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarrix {

// The address pattern, as a regular expression: what the scanner below finds.
inline constexpr char kAddressPattern[] = R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{1,5})";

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

} // namespace scan

// Calls found(begin, end) for every find of the address pattern in [begin, end), in order,
// under leftmost, greedy matching, until found returns false; nothing at or after the first
// U+0000 is searched. Char is char (bytes read as ISO-8859-1) or char16_t.
//
// Every find holds exactly one ':', and the text before it decides everything: each of the
// last three numbers is the whole digit run between two separators, and the first is the last
// one to three digits of its run, not before the end of the previous find. So the scanner
// classifies 64 characters at a time into bit masks and checks each colon against the masks
// of the 16 characters before it, without a loop or a branch per digit.
template <typename Char, typename Found>
void scanAddresses(const Char* begin, const Char* const end, Found&& found)
{
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 2);
    using scan::kBlock;
    using u128 = unsigned __int128;

    const Char* base = begin;
    // Masks of the block before; cleared where a find may not reach back (before the text,
    // or before the end of the last find).
    std::uint64_t prevDigit = 0, prevDot = 0;
    while (base < end) {
        const std::ptrdiff_t left = end - base;
        scan::Masks m = left >= kBlock ? scan::classifyFull(base) : scan::classifyTail(base, left);
        bool last = left <= kBlock;

        // The colons that can end a find's fourth number: a digit on either side (the
        // character after bit 63 lies in the next block, so that colon stays) and a dot two to
        // four places before. Most colons of a page (times, URLs, styles) drop out here.
        std::uint64_t colons = m.colon & ((m.digit << 1) | (prevDigit >> 63)) &
                               ((m.digit >> 1) | (std::uint64_t{1} << 63)) &
                               ((m.dot << 2) | (prevDot >> 62) | (m.dot << 3) | (prevDot >> 61) |
                                (m.dot << 4) | (prevDot >> 60));
        if (m.nul != 0) {
            colons &= (m.nul & -m.nul) - 1;
            last = true;
        }

        const Char* restart = nullptr;
        while (colons != 0) {
            const int p = __builtin_ctzll(colons);
            colons &= colons - 1;

            // The 16 characters before the colon, the nearest in bit 31.
            const auto window = [p](std::uint64_t prev, std::uint64_t cur) {
                const u128 both = (u128{cur} << 64) | prev;
                return static_cast<std::uint32_t>(static_cast<std::uint16_t>(both >> (48 + p)))
                       << 16;
            };
            std::uint32_t d = window(prevDigit, m.digit);
            std::uint32_t t = window(prevDot, m.dot);

            // Three numbers of 1 to 3 digits, each with a dot before it, then 1 or more digits.
            bool ok = true;
            int back = 0;
            for (int group = 0; group < 3; ++group) {
                const int n = __builtin_clz(~d);
                ok &= static_cast<unsigned>(n - 1) < 3u && ((t << n) >> 31) != 0;
                d <<= n + 1;
                t <<= n + 1;
                back += n + 1;
            }
            const int first = __builtin_clz(~d);
            if (!ok || first == 0)
                continue;
            back += first < 3 ? first : 3;

            const Char* colon = base + p;
            const Char* port = colon + 1;
            int digits;
            if (p < kBlock - 6) {
                digits = __builtin_ctzll(~(m.digit >> (p + 1)));
                digits = digits < 5 ? digits : 5;
            } else {
                digits = 0;
                while (digits < 5 && port + digits != end && scan::isDigit(port[digits]))
                    ++digits;
            }
            if (digits == 0) // only a colon at the block's end gets this far without a port
                continue;
            const Char* findEnd = port + digits;
            if (!found(colon - back, findEnd))
                return;

            // The search goes on after the find: nothing before its end takes part again.
            const std::ptrdiff_t offset = findEnd - base;
            if (offset >= kBlock) {
                restart = findEnd;
                break;
            }
            const std::uint64_t keep = ~std::uint64_t{0} << offset;
            m.digit &= keep;
            m.dot &= keep;
            colons &= keep;
            prevDigit = prevDot = 0;
        }
        if (restart) {
            base = restart;
            prevDigit = prevDot = 0;
            continue;
        }
        if (last)
            return;
        prevDigit = m.digit;
        prevDot = m.dot;
        base += kBlock;
    }
}

} // namespace quarrix
