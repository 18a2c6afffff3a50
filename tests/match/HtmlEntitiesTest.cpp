// Entities as the cells rule reads them, whole texts and texts cut at every place.
#include "match/HtmlEntities.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

std::string decoded(const std::string& text, bool last = true, std::size_t* taken = nullptr)
{
    std::string out = text;
    const char* rest;
    out.resize(static_cast<std::size_t>(
        decodeEntities(text.data(), text.data() + text.size(), out.data(), last, rest) -
        out.data()));
    if (taken)
        *taken = static_cast<std::size_t>(rest - text.data());
    return out;
}

TEST(HtmlEntities, DecodesNumericEntitiesAndTheNoBreakSpace)
{
    const std::string standIn(1, kEntityStandIn);
    const struct {
        const char* text;
        std::string decoded;
    } cases[] = {
        {"&#49;&#x31;&#X31;&#x3a;&#x3A;", "111::"},
        {"&#0000049; &#00000049;", "1 &#00000049;"}, // seven digits at most
        {"&#x000031; &#x0000031;", "1 &#x0000031;"}, // six hex digits at most
        {"&nbsp; &NBSP; &nbsp &#160; &#xa0;", "\xa0 &NBSP; &nbsp \xa0 \xa0"},
        {"&#; &#x; &#49 &# 49; &#x3g;", "&#; &#x; &#49 &# 49; &#x3g;"},
        {"&#0; &#128; &#233; &#x110000; &#1114111;",
         standIn + " " + standIn + " " + standIn + " " + standIn + " " + standIn},
        {"&#127;&#1;", "\x7f\x01"},
        {"&amp; &lt;td&gt; &&#49; &#38;#49;", "&amp; &lt;td&gt; &1 &#49;"}, // one pass
        {"a&", "a&"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.text), c.decoded) << c.text;
}

TEST(HtmlEntities, AnEntityCutByTheEndWaitsUnlessTheTextEndsThere)
{
    // Every cut of a text with entities: what is taken now and what the rest gives later make
    // the whole text's decoding; nothing that may begin an entity is taken early.
    const std::string text = "x&#1114111;&#x10FFFF;&nbsp;&#49&n&#x;&";
    const std::string whole = decoded(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::size_t taken = 0;
        const std::string first = decoded(text.substr(0, cut), false, &taken);
        EXPECT_GE(taken + kMaxEntity, cut);
        EXPECT_EQ(first + decoded(text.substr(taken)), whole);
    }
    std::size_t taken = 0;
    EXPECT_EQ(decoded("ab&#4", false, &taken), "ab");
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(decoded("ab&#4", true, &taken), "ab&#4");
    EXPECT_EQ(decoded("ab&#12345678", false, &taken), "ab&#12345678") << "cannot be one";
    EXPECT_EQ(decoded("ab&x", false, &taken), "ab&x");
}

TEST(HtmlEntities, SixteenBitText)
{
    const std::u16string text = u"\u0660&#x661;&#49;&nbsp;\uffff";
    std::u16string out = text;
    const char16_t* rest;
    out.resize(static_cast<std::size_t>(
        decodeEntities(text.data(), text.data() + text.size(), out.data(), true, rest) -
        out.data()));
    EXPECT_EQ(out, std::u16string(u"\u0660") + char16_t(kEntityStandIn) + u"1\u00a0\uffff");
}

} // namespace
