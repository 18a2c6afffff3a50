#pragma once

#include "match/FindSink.h"
#include "match/MatchMode.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace quarrix {

// Characters of text searched between two looks at the stop request.
inline constexpr std::ptrdiff_t kScanPiece = std::ptrdiff_t{4} << 20;
// Finds written between two looks at the stop request, however short the text they stand in.
inline constexpr std::size_t kFindsBetweenStopChecks = 1024;

// Hands every find of a text held whole (a page) to sink, in order, as mode matches them:
// cells reads the text's entities as the characters they stand for. Nothing at or after the
// first U+0000 is searched. The text is searched kScanPiece characters at a time, so that a
// stop request is seen within a few milliseconds however few finds a long page has: stop, when
// set, is asked between two pieces and after every kFindsBetweenStopChecks finds, and once it
// answers true the search ends there. Returns how many finds were written. Decode reads the
// page as a reader sees it first (withoutHiddenElements, scriptWrites), and only a page with
// something to change is copied for it; the thread keeps the copies' memory for its next page,
// up to 2 Mi characters each.
std::size_t searchText(std::u16string_view text, MatchMode mode, FindSink& sink,
                       const std::function<bool()>& stop = {});

} // namespace quarrix
