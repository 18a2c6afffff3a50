#include "match/SearchText.h"

#include "match/CellsScan.h"
#include "match/FindChar.h"
#include "match/HiddenElements.h"
#include "match/PageClues.h"
#include "match/ScriptWrites.h"
#include "match/SearchPiece.h"

#include <string>

namespace quarrix {

namespace {

// The texts decode reads a page into. A thread keeps its own from one page to the next, so
// that the copies of a long page find their memory ready: fresh memory costs a page fault
// every 4 KiB, more than the reading itself. Each lets go of its memory past kKeptScratch.
struct DecodeScratch {
    std::u16string shown, seen, decoded;
    bool inUse = false;
};
constexpr std::size_t kKeptScratch = std::size_t{2} << 20;

// Every find of [text, end), a piece at a time.
std::size_t searchPieces(MatchMode mode, const char16_t* text, const char16_t* end, FindSink& sink,
                         const std::function<bool()>& stop)
{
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

// Decode reads the page as a reader sees it: its decoys dropped, what its scripts write in
// place, its entities as their characters. One pass tells what of that the page has; each step
// copies the page only when it has something to change, and most pages have nothing.
std::size_t searchDecoded(std::u16string_view page, DecodeScratch& scratch, FindSink& sink,
                          const std::function<bool()>& stop)
{
    const PageClues clues = pageClues(page);
    std::u16string_view view = page;
    bool changed = false;
    if (clues.mayHide) {
        withoutHiddenElements(view, scratch.shown);
        view = scratch.shown;
        changed = true;
    }
    if (clues.script != PageClues::npos &&
        scriptWrites(view, scratch.seen, changed ? 0 : clues.script)) {
        view = scratch.seen;
        changed = true;
    }
    const char16_t* text = view.data();
    const char16_t* end = text + view.size();
    // Nothing at or after the first U+0000 is searched, and no entity holds one or decodes to
    // one: the text is cut there first. The page as it is has the clues' own.
    const char16_t* amp = end;
    if (changed) {
        end = scan::findChar(text, end, u'\0');
        amp = scan::findChar(text, end, u'&');
    } else {
        if (clues.nul != PageClues::npos)
            end = text + clues.nul;
        if (clues.amp != PageClues::npos && clues.amp < view.size())
            amp = std::min(text + clues.amp, end);
        else
            amp = end;
    }
    end = cellsText(text, end, scratch.decoded, amp);
    return searchPieces(MatchMode::Decode, text, end, sink, stop);
}

void letGo(std::u16string& text)
{
    if (text.capacity() > kKeptScratch)
        std::u16string().swap(text);
}

} // namespace

std::size_t searchText(std::u16string_view page, MatchMode mode, FindSink& sink,
                       const std::function<bool()>& stop)
{
    if (mode == MatchMode::Decode) {
        thread_local DecodeScratch kept;
        // A sink that searches a page of its own while it is given a find reads into its own.
        DecodeScratch own;
        DecodeScratch& scratch = kept.inUse ? own : kept;
        struct Release {
            DecodeScratch& scratch;
            ~Release()
            {
                scratch.inUse = false;
                letGo(scratch.shown);
                letGo(scratch.seen);
                letGo(scratch.decoded);
            }
        } release{scratch};
        scratch.inUse = true;
        return searchDecoded(page, scratch, sink, stop);
    }
    const char16_t* text = page.data();
    const char16_t* end = text + page.size();
    // Cells reads entities as their characters: decoded once, then searched like the others.
    std::u16string decoded;
    if (mode == MatchMode::Cells)
        end = cellsText(text, end, decoded);
    // Nothing at or after the first U+0000 is searched (no entity decodes to one): found once,
    // for every piece after it would search again.
    end = scan::findChar(text, end, u'\0');
    return searchPieces(mode, text, end, sink, stop);
}

} // namespace quarrix
