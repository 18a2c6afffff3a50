#pragma once

#include "match/BlockMasks.h"

#include <cstddef>
#include <cstdint>

namespace quarrix {

// The address pattern, as a regular expression: what the scanner below finds.
inline constexpr char kAddressPattern[] = R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{1,5})";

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

    const Char* base = begin;
    // Masks of the block before; cleared where a find may not reach back (before the text,
    // or before the end of the last find).
    std::uint64_t prevDigit = 0, prevDot = 0;
    while (base < end) {
        const std::ptrdiff_t left = end - base;
        scan::Masks m = left >= kBlock ? scan::classifyFull(base) : scan::classifyTail(base, left);
        bool last = left <= kBlock;

        std::uint64_t colons = scan::addressColons(m, prevDigit, prevDot);
        if (m.nul != 0) {
            colons &= (m.nul & -m.nul) - 1;
            last = true;
        }

        const Char* restart = nullptr;
        while (colons != 0) {
            const int p = __builtin_ctzll(colons);
            colons &= colons - 1;

            std::uint32_t d = scan::window16(prevDigit, m.digit, p);
            std::uint32_t t = scan::window16(prevDot, m.dot, p);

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
