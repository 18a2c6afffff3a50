#include "match/PageClues.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarrix {

namespace {

// Whether the word (lower case) stands at p, its case ignored, wholly before end.
bool wordAt(const char16_t* p, const char16_t* end, std::u16string_view word)
{
    if (static_cast<std::size_t>(end - p) < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char16_t c = p[k];
        if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c | 0x20) : c) != word[k])
            return false;
    }
    return true;
}

// What the pass still looks for, and what it found.
class Clues {
public:
    Clues(const char16_t* begin, const char16_t* end) : begin_(begin), end_(end) {}

    bool wantScript() const { return clues_.script == PageClues::npos; }
    bool wantHide() const { return !clues_.mayHide; }
    bool wantAmp() const { return clues_.amp == PageClues::npos; }
    bool wantNul() const { return clues_.nul == PageClues::npos; }
    bool done() const { return !wantScript() && !wantHide(); }

    // The character at p, with the one after it when there is one: a candidate of any clue.
    void look(const char16_t* p)
    {
        const char16_t c = p[0];
        const char16_t next = p + 1 < end_ ? static_cast<char16_t>(p[1] | 0x20) : char16_t{0};
        // Told apart by the character itself, each clue by one of its own.
        const char16_t low = static_cast<char16_t>(c | 0x20);
        if (c == u'<') {
            if (next == u's' && wantScript() && wordAt(p, end_, u"<script"))
                clues_.script = static_cast<std::size_t>(p - begin_);
        } else if (c == u'&') {
            if (wantAmp())
                clues_.amp = static_cast<std::size_t>(p - begin_);
        } else if (c == 0) {
            if (wantNul())
                clues_.nul = static_cast<std::size_t>(p - begin_);
        } else if (next == u'y' && wantHide()) {
            // "display" and "visibility" end in "ay" and "ty".
            if ((low == u'a' && p - begin_ >= 5 && wordAt(p - 5, end_, u"display")) ||
                (low == u't' && p - begin_ >= 8 && wordAt(p - 8, end_, u"visibility")))
                clues_.mayHide = true;
        }
    }

    const PageClues& found() const { return clues_; }

private:
    const char16_t* begin_;
    const char16_t* end_;
    PageClues clues_;
};

} // namespace

PageClues pageClues(std::u16string_view page)
{
    const char16_t* p = page.data();
    const char16_t* const end = p + page.size();
    Clues clues(p, end);
#if defined(__SSE2__)
    // Sixteen characters and the sixteen from the next one on, packed to bytes: signed packing
    // keeps ASCII as it is and makes every other character 0x7F or 0x80, none of them a clue,
    // and no byte of the text reads 0xFF, nor with 0x20 set. A clue looked for no more is
    // compared with 0xFF, so that a page full of '&' costs nothing more.
    const auto byte = [](char c) { return _mm_set1_epi8(c); };
    const auto wanted = [&](bool want, char c) { return byte(want ? c : '\xFF'); };
    __m128i open = byte('<'), y = byte('y'), amp = byte('&'), nul = byte(0);
    for (; end - p >= 17; p += 16) {
        const auto* at = reinterpret_cast<const __m128i*>(p);
        const auto* next = reinterpret_cast<const __m128i*>(p + 1);
        const __m128i here = _mm_packs_epi16(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
        const __m128i after = _mm_or_si128(
            _mm_packs_epi16(_mm_loadu_si128(next), _mm_loadu_si128(next + 1)), byte(0x20));
        const __m128i low = _mm_or_si128(here, byte(0x20));
        const __m128i ay = _mm_and_si128(
            _mm_or_si128(_mm_cmpeq_epi8(low, byte('a')), _mm_cmpeq_epi8(low, byte('t'))),
            _mm_cmpeq_epi8(after, y));
        const __m128i script =
            _mm_and_si128(_mm_cmpeq_epi8(here, open), _mm_cmpeq_epi8(after, byte('s')));
        const __m128i any =
            _mm_or_si128(_mm_or_si128(script, ay),
                         _mm_or_si128(_mm_cmpeq_epi8(here, amp), _mm_cmpeq_epi8(here, nul)));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(any));
        if (bits == 0)
            continue;
        for (; bits != 0; bits &= bits - 1)
            clues.look(p + __builtin_ctz(bits));
        if (clues.done())
            return clues.found();
        open = wanted(clues.wantScript(), '<');
        y = wanted(clues.wantHide(), 'y');
        amp = wanted(clues.wantAmp(), '&');
        nul = wanted(clues.wantNul(), 0);
    }
#endif
    for (; p != end && !clues.done(); ++p)
        clues.look(p);
    return clues.found();
}

} // namespace quarrix
