#pragma once

#include <cstddef>
#include <string_view>

namespace quarrix {

// What --match decode needs to know of a page before it reads it, found in one pass over the
// page: whether it has a script to read and whether its style may hide an element. A page with
// neither is searched as it is, without a copy, and the '&' and U+0000 the same pass found
// spare the search its own passes for them.
struct PageClues {
    static constexpr std::size_t npos = std::u16string_view::npos;

    std::size_t script = npos; // where the first "<script" starts, in any case
    // The page names display or visibility somewhere, in any case (mayHideElements).
    bool mayHide = false;
    // Where the first '&' and the first U+0000 are, npos when none; exact unless the page has
    // both clues above, for the pass ends once it has found both (such a page is copied).
    std::size_t amp = npos;
    std::size_t nul = npos;
};

PageClues pageClues(std::u16string_view page);

} // namespace quarrix
