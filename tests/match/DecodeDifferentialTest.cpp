// --match decode against cells on many generated pages: where a page has nothing to decode
// the two find the same, and where it has scripts and decoys decode finds every find cells
// makes of what a reader sees, and what the scripts write. Then the bounds: the text decode
// reads never grows past maxScriptWrites, and the work of reading a page, as the readers count
// it (DecodeWork), is linear in the page, on pages made to make it grow faster.
#include "match/DecodeWork.h"
#include "match/FindSink.h"
#include "match/HiddenElements.h"
#include "match/PageClues.h"
#include "match/ScriptWrites.h"
#include "match/SearchText.h"
#include "tests/support/ProxyText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace quarrix;

namespace {

std::u16string wide(std::string_view s)
{
    return {s.begin(), s.end()};
}

struct Collect : FindSink {
    std::vector<std::string> finds;
    bool write(std::string_view text) override
    {
        finds.emplace_back(text);
        return true;
    }
};

std::vector<std::string> findsOf(std::u16string_view page, MatchMode mode)
{
    Collect sink;
    searchText(page, mode, sink);
    return sink.finds;
}

// Whether every find of part is in whole, as often at least.
bool within(std::vector<std::string> part, std::vector<std::string> whole)
{
    std::sort(part.begin(), part.end());
    std::sort(whole.begin(), whole.end());
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

std::string shown(const std::vector<std::string>& finds)
{
    std::string out;
    for (const std::string& f : finds)
        out += " " + f;
    return out;
}

std::string base64(std::string_view in)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, in.size() - i);
        unsigned bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = bits << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A page of the generator, with what a reader of it sees and what its scripts write.
struct Page {
    std::u16string text;
    std::u16string visible;           // without the decoys its style hides, its scripts as is
    std::vector<std::string> written; // the finds its shown scripts write
};

class PageMaker {
public:
    explicit PageMaker(unsigned seed) : rng_(seed), text_(seed + 1) {}

    bool nuls = true;       // U+0000 in the text now and then
    bool scripts = false;   // scripts that write addresses, in any of the ways pages use
    bool decoys = false;    // elements the page's style hides
    bool silent = false;    // scripts that write nothing
    bool lookalikes = true; // what looks like a clue to decode and is none

    Page make()
    {
        text_.nuls = nuls;
        Page page;
        add(page, decoys ? u"<html><head><style>td{padding:2px}.hid{display:none}</style>"
                         : u"<html><head><style>td{padding:2px}</style>");
        if (silent)
            add(page, u"<script src=\"/js/app.js?v=1.2.3\"></script>");
        add(page, u"</head><body>\n");
        const int pieces = pick(5, 40);
        for (int i = 0; i < pieces; ++i) {
            const int kind = pick(0, 9);
            if (kind < 4) {
                // Then a tag that ends any tag its text left open, so that a decoy after it
                // starts a tag of its own.
                add(page, text_.make(6) + u"<br>\n");
            } else if (kind < 6 && lookalikes) {
                add(page, lookalike());
            } else if (kind < 8 && scripts) {
                script(page, true);
            } else if (kind < 9 && decoys) {
                decoy(page);
            } else if (kind == 9 && nuls && pick(0, 3) == 0) {
                add(page, std::u16string(1, u'\0'));
            } else if (silent) {
                add(page, oneOf({u"<script>var s = ' 10.20.30.40:8080 '; ok=1;</script>",
                                 u"<script type=\"text/javascript\"></script>",
                                 u"<SCRIPT>if (a) { b = c; }</SCRIPT>"}));
            }
        }
        add(page, u"</body></html>\n");
        return page;
    }

private:
    void add(Page& page, std::u16string_view s)
    {
        page.text += s;
        page.visible += s;
    }

    // Near misses of each clue decode looks for, and clues that hide nothing.
    std::u16string lookalike()
    {
        return std::u16string(oneOf({
                   u"<span class=\"x\">today</span> ",
                   u"<select><option>party</option></select>",
                   u"<strong>Display</strong>: 1.2.3.4",
                   u"<td style=\"display:block\">",
                   u"<p style='visibility: visible'>",
                   u"<scrip>t</scrip> ",
                   u"<sc",
                   u"<STYLE>.shown{DISPLAY:inline}</STYLE>",
                   u"displays: visibly",
                   u"Ĝŝ\u013C\u0153\u203C<\u0153y",
                   u"&amp; &#58; &nbsp;",
               })) +
               u"<br>\n";
    }

    std::string address()
    {
        return std::to_string(pick(1, 223)) + "." + std::to_string(pick(0, 255)) + "." +
               std::to_string(pick(0, 255)) + "." + std::to_string(pick(1, 254));
    }

    // A script that writes an address and its port, on its own line, one of the ways pages use.
    void script(Page& page, bool shown)
    {
        const std::string ip = address();
        const int port = pick(1, 65535);
        const std::string find = ip + ":" + std::to_string(port);
        const std::string spaced = " " + find + " ";
        std::string code;
        switch (pick(0, 6)) {
        case 0:
            code = "document.write('" + spaced + "')";
            break;
        case 1:
            code = "document.write(atob('" + base64(spaced) + "'))";
            break;
        case 2: {
            std::string percent;
            for (const char c : spaced) {
                static const char kHex[] = "0123456789ABCDEF";
                percent += std::string("%") + kHex[(c >> 4) & 15] + kHex[c & 15];
            }
            code = "document.write(unescape('" + percent + "'))";
            break;
        }
        case 3: {
            std::string codes;
            for (const char c : spaced)
                codes += (codes.empty() ? "" : ",") + std::to_string(int(c));
            code = "document.writeln(String.fromCharCode(" + codes + "))";
            break;
        }
        case 4: {
            const int key = pick(1, 65535);
            code = "var k = " + std::to_string(key) + ";\ndocument.write(' " + ip + ":' + (" +
                   std::to_string(port ^ key) + " ^ k) + ' ')";
            break;
        }
        case 5:
            code = "document.getElementById('p').innerHTML = '" + spaced + "'";
            break;
        default:
            code = "document.write(decodeURIComponent('" + spaced + "'))";
        }
        add(page, wide("<br><script type=\"text/javascript\">" + code + "</script><br>\n"));
        if (shown)
            page.written.push_back(find);
    }

    // An element the page's style hides, by its attribute or by a class of its <style>, with
    // text that has finds of its own and now and then a script.
    void decoy(Page& page)
    {
        const bool byClass = pick(0, 1) == 0;
        const std::u16string open =
            byClass ? u"<div class=\"row hid\">"
                    : std::u16string(oneOf({u"<span style=\"display:none\">",
                                            u"<span style='VISIBILITY : hidden'>"}));
        const std::u16string close = byClass ? u"</div>" : u"</span>";
        Page inside;
        inside.text = text_.make(6) + u"<br>";
        if (pick(0, 3) == 0)
            script(inside, false);
        page.text += open + inside.text + close + u"\n";
        page.visible += u"\n";
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::u16string_view oneOf(std::initializer_list<std::u16string_view> choices)
    {
        return choices.begin()[pick(0, static_cast<int>(choices.size()) - 1)];
    }

    std::mt19937 rng_;
    test::ProxyTextMaker text_;
};

constexpr int kPagesEach = 150;

TEST(DecodeDifferential, PagesWithNothingToDecodeGiveExactlyTheCellsFinds)
{
    const struct {
        const char* name;
        bool nuls, lookalikes, silent;
    } rows[] = {
        {"text and tags alone", false, false, false},
        {"with U+0000 now and then", true, false, false},
        {"with what looks like a clue and is none", true, true, false},
        {"with scripts that write nothing", true, true, true},
    };
    for (unsigned r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].name);
        PageMaker maker(1000 + r);
        maker.nuls = rows[r].nuls;
        maker.lookalikes = rows[r].lookalikes;
        maker.silent = rows[r].silent;
        std::size_t finds = 0;
        for (int i = 0; i < kPagesEach; ++i) {
            const Page page = maker.make();
            const std::vector<std::string> cells = findsOf(page.text, MatchMode::Cells);
            const std::vector<std::string> decode = findsOf(page.text, MatchMode::Decode);
            ASSERT_EQ(decode, cells)
                << "page " << i << "\n  cells: " << shown(cells) << "\n  decode:" << shown(decode);
            finds += cells.size();
        }
        EXPECT_GT(finds, std::size_t{kPagesEach}) << "the pages have finds to agree on";
    }
}

TEST(DecodeDifferential, PagesWithScriptsAndDecoysGiveEveryVisibleCellsFindAndEveryWrite)
{
    const struct {
        const char* name;
        bool scripts, decoys;
    } rows[] = {
        {"scripts", true, false},
        {"decoys", false, true},
        {"scripts and decoys, scripts inside decoys too", true, true},
    };
    for (unsigned r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].name);
        PageMaker maker(2000 + r);
        // A page's scripts' code is searched after the page: U+0000, which ends the search,
        // would hide it.
        maker.nuls = false;
        maker.scripts = rows[r].scripts;
        maker.decoys = rows[r].decoys;
        maker.silent = true;
        std::size_t written = 0, hidden = 0;
        for (int i = 0; i < kPagesEach; ++i) {
            const Page page = maker.make();
            const std::vector<std::string> cells = findsOf(page.visible, MatchMode::Cells);
            const std::vector<std::string> decode = findsOf(page.text, MatchMode::Decode);
            ASSERT_TRUE(within(cells, decode))
                << "page " << i << "\n  cells of what is seen: " << shown(cells)
                << "\n  decode:" << shown(decode);
            ASSERT_TRUE(within(page.written, decode))
                << "page " << i << "\n  written: " << shown(page.written)
                << "\n  decode:" << shown(decode);
            written += page.written.size();
            const std::vector<std::string> all = findsOf(page.text, MatchMode::Cells);
            hidden += within(all, decode) ? 0 : 1;
            std::u16string shownText, read;
            withoutHiddenElements(page.text, shownText);
            ASSERT_LE(shownText.size(), page.text.size());
            if (scriptWrites(shownText, read)) {
                ASSERT_LE(read.size(), maxScriptWrites(shownText.size()));
            }
        }
        if (rows[r].scripts) {
            EXPECT_GT(written, std::size_t{kPagesEach}) << "the scripts write finds";
        }
        if (rows[r].decoys) {
            EXPECT_GT(hidden, std::size_t{kPagesEach / 2}) << "the decoys hide finds of cells";
        }
    }
}

// Pages of about `size` characters made of one piece again and again, between a head and a
// tail of their own; a '#' in the piece stands for how many came before it.
std::u16string repeated(std::u16string_view head, std::u16string_view piece,
                        std::u16string_view tail, std::size_t size)
{
    std::u16string page(head);
    const std::size_t mark = piece.find(u'#');
    for (std::size_t n = 0;; ++n) {
        std::u16string next(piece);
        if (mark != std::u16string_view::npos)
            next.replace(mark, 1, wide(std::to_string(n)));
        if (page.size() + next.size() + tail.size() > size)
            break;
        page += next;
    }
    return page + std::u16string(tail);
}

// What decode reads a page as, and what that cost.
struct Read {
    std::u16string text;
    DecodeWork work;
};

Read readAsDecodeDoes(std::u16string_view page)
{
    Read read;
    std::u16string shownText(page);
    if (pageClues(page).mayHide)
        withoutHiddenElements(page, shownText, &read.work);
    EXPECT_LE(shownText.size(), page.size());
    if (!scriptWrites(shownText, read.text, 0, &read.work))
        read.text = shownText;
    return read;
}

TEST(DecodeDifferential, TheTextReadStaysInItsBoundAndTheWorkIsLinearInThePage)
{
    const std::u16string big(10000, u'x');
    const struct {
        const char* name;
        std::u16string head, piece, tail;
    } rows[] = {
        {"statements of one declaration after another", u"<script>", u"var ", u"a=1</script>"},
        {"'<' without a name", u"display", u"<<", u">"},
        {"tags never ended", u"display", u"<a ", u""},
        {"decoys of as many names as there are, never closed", u"<style>.h{display:none}</style>",
         u"<x# class=h>1.2.3.4:80 ", u""},
        {"decoys of one name, never closed", u"", u"<b style=display:none>1.2.3.4:80", u""},
        {"decoys closed, one in another", u"",
         u"<i style='display:none'><i style='display:none'>1</i></i>", u""},
        {"a long variable written again and again", u"<script>a='" + big + u"';",
         u"document.write(a);", u"</script>"},
        {"a variable doubled", u"<script>a='1.2.3.4:80 ';", u"a=a+a;",
         u"document.write(a)</script>"},
        {"a long variable added to", u"<script>a='" + big + u"';a=a+a+a+a+a+a;", u"a+=1;",
         u"</script>"},
        {"a number doubled past its bound", u"<script>a=4503599627370496;", u"a+=a;",
         u"document.write(a)</script>"},
        {"parentheses deep", u"<script>",
         u"document.write((((((((((((((((((((1))))))))))))))))))));", u"</script>"},
        {"start tags never ended", u"", u"<script", u""},
        {"empty blocks", u"", u"<script></script>", u""},
        {"a block never closed", u"<script>", u"x.innerHTML=1;", u""},
        {"char codes", u"<script>",
         u"document.write(String.fromCharCode(49,46,50,46,51,46,52,58,56));", u"</script>"},
    };
    constexpr std::size_t kSmall = std::size_t{1} << 15, kLarge = std::size_t{1} << 18;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t work[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::u16string page =
                repeated(row.head, row.piece, row.tail, k ? kLarge : kSmall);
            const Read read = readAsDecodeDoes(page);
            EXPECT_LE(read.text.size(), maxScriptWrites(page.size()));
            work[k] = read.work.characters;
            // Each reader passes over the page a few times, and what the budget lends is
            // spent at most once more for the copy and once for the writing. A page past that
            // is not made larger: its work may be far more.
            if (work[k] > 16 * page.size() + 2 * kWriteAllowance) {
                ADD_FAILURE() << "pages of " << page.size() << " characters: work " << work[k];
                break;
            }
            findsOf(page, MatchMode::Decode);
        }
        // Eight times the page, not much more than eight times the work (the budget's
        // allowance aside): no reader goes back over the text.
        EXPECT_LE(work[1], 9 * work[0] + 2 * kWriteAllowance);
    }
}

// The first "<script" in any case, the plain way.
std::size_t firstScript(std::u16string_view page)
{
    for (std::size_t at = 0; at + 7 <= page.size(); ++at) {
        bool same = true;
        for (std::size_t k = 0; k < 7 && same; ++k) {
            const char16_t c = page[at + k];
            same = (c >= u'A' && c <= u'Z' ? c | 0x20 : c) == u"<script"[k];
        }
        if (same)
            return at;
    }
    return PageClues::npos;
}

void expectCluesAsTheReadersFindThem(std::u16string_view page, const std::string& name)
{
    const PageClues clues = pageClues(page);
    EXPECT_EQ(clues.script, firstScript(page)) << name;
    EXPECT_EQ(clues.mayHide, mayHideElements(page)) << name;
    if (clues.script == PageClues::npos || !clues.mayHide) {
        EXPECT_EQ(clues.amp, page.find(u'&')) << name;
        EXPECT_EQ(clues.nul, page.find(u'\0')) << name;
    }
}

TEST(PageClues, EachClueIsFoundWhereverItStandsAndAsTheReadersFindIt)
{
    // Each clue, its near misses and characters beyond ASCII that pack to the same bytes, at
    // every place about the ends of the pass's blocks of sixteen.
    const std::u16string_view clues[] = {
        u"<script",
        u"<SCRIPT",
        u"<scripT>",
        u"<scrip",
        u"<sc",
        u"<\u0173cript",
        u"display",
        u"DISPLAY",
        u"displa",
        u"isplay",
        u"visibility",
        u"VISIBILITY",
        u"visibilit",
        u"isibility",
        u"d\u0169splay",
        u"displa\u0179",
        u"&",
        u"&#58;",
        std::u16string_view(u"\0", 1),
        u"\u0126",
        u"<s",
        u"ay",
        u"ty",
        // Found by the fuzz target: each clue is told by its own character, not by the one
        // after it.
        u"&y",
        std::u16string_view(u"\0Y", 2),
    };
    for (std::size_t c = 0; c < std::size(clues); ++c) {
        for (std::size_t at = 0; at <= 40; ++at) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{20}}) {
                const std::u16string page = std::u16string(at, u'.') + std::u16string(clues[c]) +
                                            std::u16string(after, u' ');
                expectCluesAsTheReadersFindThem(page, "clue " + std::to_string(c) + " at " +
                                                          std::to_string(at) + ", " +
                                                          std::to_string(after) + " after");
            }
        }
    }
    // And on the generated pages, clues or none.
    PageMaker maker(3000);
    maker.scripts = maker.decoys = maker.silent = true;
    for (int i = 0; i < kPagesEach; ++i) {
        const Page page = maker.make();
        expectCluesAsTheReadersFindThem(page.visible, "visible page " + std::to_string(i));
        expectCluesAsTheReadersFindThem(page.text, "page " + std::to_string(i));
    }
}

} // namespace
