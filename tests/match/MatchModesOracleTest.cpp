// The strict and cells scanners against PCRE2 running patterns of the same meaning over many
// random texts, as bytes and as 16-bit text: every find, where it stands and what it prints,
// and their order must agree. For cells, PCRE2 also finds the entities that it decodes first.
#include "harvest/ExtractAddresses.h"
#include "lists/MemoryLineList.h"
#include "tests/support/ListLines.h"
#include "tests/support/MatchOracle.h"
#include "tests/support/ProxyText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quarrix;
using namespace quarrix::test;

namespace {

class MatchModesOracle : public ::testing::Test {
protected:
    template <typename Char> const Oracles<Char>& oracles() const
    {
        if constexpr (sizeof(Char) == 1)
            return bytes;
        else
            return wide;
    }

    template <typename Char> bool agreeStrict(const Text<Char>& text, int index)
    {
        const std::vector<Find> expected =
            oracles<Char>().finds(oracles<Char>().strict, searched(text));
        return same(strictFinds(text), expected, text, index);
    }

    template <typename Char>
    bool same(const std::vector<Find>& ours, const std::vector<Find>& expected,
              const Text<Char>& text, int index)
    {
        finds += static_cast<long>(expected.size());
        if (ours == expected)
            return true;
        ADD_FAILURE() << "text " << index << " (" << sizeof(Char) * 8 << "-bit): " << shown(text)
                      << "\n  pcre2:" << shown(expected) << "\n  ours: " << shown(ours);
        return false;
    }

    template <typename Char> bool agreeCells(const Text<Char>& text, int index)
    {
        const Oracles<Char>& oracle = oracles<Char>();
        const Text<Char> theirs = oracle.decoded(searched(text));
        const Text<Char> decoded = ourDecoding(text);
        if (searched(decoded) != theirs) {
            ADD_FAILURE() << "text " << index << " decodes to " << shown(decoded)
                          << "\n  PCRE2's entities give " << shown(theirs);
            return false;
        }
        const std::vector<Find> expected = oracle.finds(oracle.cells, theirs);
        return same(cellsFinds(decoded), expected, text, index);
    }

    // The same finds as printed by ExtractAddresses, and by the cells scanner on the raw text, its
    // entities decoded.
    bool agreePrinted(const std::u16string& text, MatchMode mode, int index)
    {
        const Text<char16_t> subject =
            mode == MatchMode::Cells ? wide.decoded(searched(text)) : searched(text);
        QStringList expected;
        for (const Find& f :
             wide.finds(mode == MatchMode::Cells ? wide.cells : wide.strict, subject))
            expected.append(QString::fromStdString(f.printed));
        MemoryLineList results;
        ExtractAddresses(QString::fromStdU16String(text), results, {}, mode);
        if (test::linesOf(results) == expected)
            return true;
        ADD_FAILURE() << "text " << index << " through ExtractAddresses: " << shown(text)
                      << "\n  pcre2: " << expected.join(' ').toStdString()
                      << "\n  ours:  " << test::linesOf(results).join(' ').toStdString();
        return false;
    }

    Oracles<char> bytes;
    Oracles<char16_t> wide;
    test::ProxyTextMaker maker{20261217};
    long finds = 0;
};

TEST_F(MatchModesOracle, StrictSameFindsAsPcre2)
{
    ASSERT_TRUE(bytes.ok() && wide.ok());
    constexpr int kTexts = 30000;
    int failures = 0;
    for (int t = 0; t < kTexts && failures < 10; ++t) {
        const std::u16string text = t % 100 == 0 ? maker.make(400) : maker.make();
        const bool agree = agreeStrict(text, t) && agreeStrict(test::latin1Of(text), t) &&
                           (t % 10 != 0 || agreePrinted(text, MatchMode::Strict, t));
        failures += agree ? 0 : 1;
    }
    // The generator must actually produce finds, many of them.
    EXPECT_GT(finds, kTexts);
}

TEST_F(MatchModesOracle, CellsSameFindsAsPcre2)
{
    ASSERT_TRUE(bytes.ok() && wide.ok());
    maker.longGapEvery = 100;
    // Found by fuzzing: a number in a tag of the gap too long for any value.
    const std::u16string longNumber =
        u"<td>0.0.0.0</td><td title=\"" + std::u16string(120, u'9') + u"\">8080</td>";
    EXPECT_TRUE(agreeCells(longNumber, -1) && agreeCells(test::latin1Of(longNumber), -1));
    constexpr int kTexts = 30000;
    int failures = 0;
    for (int t = 0; t < kTexts && failures < 10; ++t) {
        const std::u16string text = t % 100 == 0 ? maker.make(400) : maker.make();
        const bool agree = agreeCells(text, t) && agreeCells(test::latin1Of(text), t) &&
                           (t % 10 != 0 || agreePrinted(text, MatchMode::Cells, t));
        failures += agree ? 0 : 1;
    }
    EXPECT_GT(finds, 2 * kTexts);
}

// A comment or a tag left open, an address before each: each address's gap reads on to the
// gap's end, over the text the gap before it read. Closed at each distance about where the
// gap before gave up and about the longest gap, with real cells between.
TEST_F(MatchModesOracle, CellsSameFindsAsPcre2WithCommentsAndTagsLeftOpen)
{
    ASSERT_TRUE(bytes.ok() && wide.ok());
    const auto times = [](std::u16string_view piece, int count) {
        std::u16string out;
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    const std::u16string comments = times(u"1.2.3.4<!--", 200), tags = times(u"1.2.3.4<td ", 200);
    std::vector<std::pair<std::string, std::u16string>> texts = {
        {"comments", comments},
        {"tags", tags},
        {"comments then tags", comments + tags + u">80"},
        {"tags then comments", tags + u"\"" + comments + u"-->80"},
        {"a comment in a tag", times(u"1.2.3.4<td title=\"<!--\" ", 120) + u">80"},
        {"a comment closed in one that the gap before read over",
         u"1.2.3.4<!-- 5.6.7.8 <!--><!-->80" + std::u16string(1100, u'-')},
        {"a tag closed in a comment that the gap before read over",
         u"1.2.3.4<!-- 5.6.7.8 <b title=\"" + std::u16string(20, u'x') + u"\">80 --><td " +
             std::u16string(1100, u'-')},
        {"real cells between", times(u"1.2.3.4<!--", 50) + u"--><td>5.6.7.8</td><td>80</td>" +
                                   times(u"1.2.3.4<td ", 120) +
                                   u"><td>9.9.9.9</td>\n<td>3128</td>" +
                                   times(u"1.2.3.4<!-- ", 100) + u"-->8080"},
    };
    for (int dashes = 0; dashes <= 11; ++dashes) {
        const std::u16string before(static_cast<std::size_t>(dashes), u'-');
        texts.push_back({"comments closed after " + std::to_string(dashes) + " dashes",
                         comments + before + u"-->8080"});
        texts.push_back(
            {"tags closed after " + std::to_string(dashes) + " dashes", tags + before + u">8080"});
    }
    for (int length = 1000; length <= 1030; ++length) {
        const std::u16string filler(static_cast<std::size_t>(length), u'-');
        texts.push_back({"two comments, " + std::to_string(length) + " dashes",
                         u"1.2.3.4<!--1.2.3.4<!--" + filler + u"-->80 1.2.3.4<!--x-->80"});
        texts.push_back({"two tags, " + std::to_string(length) + " dashes",
                         u"1.2.3.4<td 1.2.3.4<td " + filler + u">80 1.2.3.4<td x>80"});
    }
    int failures = 0;
    for (std::size_t t = 0; t < texts.size() && failures < 10; ++t) {
        SCOPED_TRACE(texts[t].first);
        const std::u16string& text = texts[t].second;
        const int index = static_cast<int>(t);
        const bool agree = agreeCells(text, index) && agreeCells(test::latin1Of(text), index) &&
                           agreePrinted(text, MatchMode::Cells, index);
        failures += agree ? 0 : 1;
    }
    // Most texts hold a find, counted for bytes and for 16-bit text.
    EXPECT_GT(finds, 2 * static_cast<long>(texts.size()));
}

} // namespace
