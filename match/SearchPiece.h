#pragma once

#include "match/AddressScan.h"
#include "match/CellsScan.h"
#include "match/FindSink.h"
#include "match/FindText.h"
#include "match/MatchMode.h"
#include "match/SearchText.h"
#include "match/StrictScan.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

namespace quarrix {

// How far past the start of a find a search must read to see the find whole: the longest
// find and the two characters after it that tell where it ends.
constexpr std::ptrdiff_t searchReach(MatchMode mode)
{
    return (mode == MatchMode::Cells || mode == MatchMode::Decode ? std::ptrdiff_t{kMaxCellsFind}
                                                                  : kMaxProxyText) +
           3;
}

// Searches one piece of a longer text, so that a long text can be searched a piece at a time
// (to look at a stop request in between, or as it is read): every find that begins in [begin,
// limit) goes to sink, classic finds as written, strict and cells finds as a.b.c.d:port. The
// search reads on to end, which is at least searchReach(mode) past limit or the end of the
// text, so that such a find is seen whole; `before` is the character before begin. Returns
// where the next piece starts: after the last find, or limit. The pieces' finds are then those
// of one search over the whole text. count is raised by the finds written. stop, when set, is
// asked after every kFindsBetweenStopChecks finds of count; once it answers true the search
// ends there, and the result is null.
template <typename Char>
const Char* searchPiece(MatchMode mode, const Char* begin, const Char* limit, const Char* end,
                        Char before, FindSink& sink, std::size_t& count,
                        const std::function<bool()>& stop = {})
{
    const Char* resume = limit;
    bool stopped = false;
    using View = std::basic_string_view<Char>;
    const auto write = [&](const Char* findEnd, View find) {
        resume = std::max(resume, findEnd);
        if constexpr (sizeof(Char) == 1)
            sink.write(find);
        else
            sink.writeWide(find);
        if (++count % kFindsBetweenStopChecks == 0 && stop && stop()) {
            stopped = true;
            return false;
        }
        return true;
    };
    const auto asWritten = [&](const Char* findBegin, const Char* findEnd) {
        if (findBegin >= limit)
            return false;
        return write(findEnd, View(findBegin, static_cast<std::size_t>(findEnd - findBegin)));
    };
    const auto normalised = [&](const Char* findBegin, const Char* findEnd) {
        if (findBegin >= limit)
            return false;
        // In a buffer of the call's own, not one the lambdas share: a store of a character may
        // alias anything, and a shared buffer would be looked up again after each one.
        Char text[kMaxProxyText];
        return write(findEnd, View(text, static_cast<std::size_t>(
                                             formatFind(findBegin, findEnd, text) - text)));
    };
    switch (mode) {
    case MatchMode::Classic:
        scanAddresses(begin, end, asWritten);
        break;
    case MatchMode::Strict:
        scanStrict(begin, end, normalised, before);
        break;
    case MatchMode::Cells:
    case MatchMode::Decode: // its text is made ready before the search
        scanCells(begin, end, normalised, before);
        break;
    }
    return stopped ? nullptr : resume;
}

} // namespace quarrix
