#include "match/SearchText.h"

#include "match/CellsScan.h"
#include "match/FindChar.h"
#include "match/HiddenElements.h"
#include "match/ScriptWrites.h"
#include "match/SearchPiece.h"

#include <string>

namespace quarrix {

std::size_t searchText(std::u16string_view page, MatchMode mode, FindSink& sink,
                       const std::function<bool()>& stop)
{
    const char16_t* text = page.data();
    const char16_t* end = text + page.size();
    // Decode reads the page as a reader sees it first: its decoys dropped, what its scripts
    // write in place.
    // Each step copies the page only when it has something to change.
    std::u16string shown;
    std::u16string seen;
    if (mode == MatchMode::Decode) {
        std::u16string_view view = page;
        if (mayHideElements(view)) {
            shown = withoutHiddenElements(view);
            view = shown;
        }
        if (std::optional<std::u16string> written = scriptWrites(view)) {
            seen = std::move(*written);
            view = seen;
        }
        text = view.data();
        end = text + view.size();
    }
    // Cells reads entities as their characters: decoded once, then searched like the others.
    std::u16string decoded;
    if (mode == MatchMode::Cells || mode == MatchMode::Decode)
        end = cellsText(text, end, decoded);
    // Nothing at or after the first U+0000 is searched (no entity decodes to one): found once,
    // for every piece after it would search again.
    end = scan::findChar(text, end, u'\0');

    const std::ptrdiff_t reach = searchReach(mode);
    std::size_t count = 0;
    for (const char16_t* at = text; at < end;) {
        if (at != text && stop && stop())
            break;
        const char16_t* const limit = end - at > kScanPiece ? at + kScanPiece : end;
        const char16_t* const searchEnd = end - limit > reach ? limit + reach : end;
        at = searchPiece(mode, at, limit, searchEnd, at == text ? u' ' : at[-1], sink, count, stop);
        if (!at)
            break;
    }
    return count;
}

} // namespace quarrix
