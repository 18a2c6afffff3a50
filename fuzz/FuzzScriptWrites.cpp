// Any bytes as a page (each a character) read for what its scripts write, without its hidden
// elements, and as one script expression: nothing crashes, the page read grows no longer than
// its bound, and the page without its hidden elements is never longer than the page. Then the
// whole of --match decode on it, and on its bytes read in pairs as 16-bit characters: the one
// pass's clues are those the readers find, and a page with nothing to change gives the finds
// of cells.
#include "match/FindSink.h"
#include "match/HiddenElements.h"
#include "match/PageClues.h"
#include "match/ScriptExpression.h"
#include "match/ScriptWrites.h"
#include "match/SearchText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quarrix;

namespace {

struct Finds : FindSink {
    std::vector<std::string> all;
    bool write(std::string_view find) override
    {
        all.emplace_back(find);
        return true;
    }
};

void decodeAgainstCells(std::u16string_view page)
{
    const PageClues clues = pageClues(page);
    if (clues.mayHide != mayHideElements(page))
        std::abort();
    if (clues.script == PageClues::npos || !clues.mayHide) {
        if (clues.amp != page.find(u'&') || clues.nul != page.find(u'\0'))
            std::abort();
    }
    Finds decode, cells;
    searchText(page, MatchMode::Decode, decode);
    searchText(page, MatchMode::Cells, cells);
    if (!clues.mayHide && !scriptWrites(page) && decode.all != cells.all)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string page(data, data + size);
    const std::u16string read = withScriptWrites(page);
    if (read.size() > maxScriptWrites(page.size()))
        std::abort();
    if (withoutHiddenElements(page).size() > page.size())
        std::abort();
    ScriptScope scope(4096);
    scope.set(u"a", ScriptValue{true, 0, u"8080"});
    scope.set(u"b", ScriptValue{false, 7, {}});
    (void)evaluateScript(page, scope);
    decodeAgainstCells(page);
    std::u16string pairs(size / 2, u'\0');
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    decodeAgainstCells(pairs);
    return 0;
}
