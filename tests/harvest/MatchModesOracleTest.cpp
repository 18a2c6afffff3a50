// The strict and cells scanners against PCRE2 running patterns of the same meaning over many
// random texts, as bytes and as 16-bit text: every find, where it stands and what it prints,
// and their order must agree. For cells, PCRE2 also finds the entities that it decodes first.
#include "CellsScan.h"
#include "ExtractAddresses.h"
#include "FindText.h"
#include "HtmlEntities.h"
#include "ListLines.h"
#include "MemoryLineList.h"
#include "Pcre2Matcher.h"
#include "ProxyText.h"
#include "StrictScan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quarrix;
using quarrix::test::Pcre2Matcher;

namespace {

template <typename Char> using Text = std::basic_string<Char>;

struct Find {
    std::size_t begin = 0, end = 0; // offsets into the text searched
    std::string printed;
    bool operator==(const Find&) const = default;
};

// What a match prints: its first four numbers and its last, without leading zeros.
template <typename Char> std::string printedOf(const Char* match, std::size_t size)
{
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < size; ++i) {
        if (match[i] < Char('0') || match[i] > Char('9'))
            continue;
        std::string digits;
        for (; i < size && match[i] >= Char('0') && match[i] <= Char('9'); ++i)
            digits += static_cast<char>(match[i]);
        numbers.push_back(std::to_string(std::stoul(digits)));
    }
    if (numbers.size() < 5)
        return "(not a find: " + std::to_string(numbers.size()) + " numbers)";
    return numbers[0] + "." + numbers[1] + "." + numbers[2] + "." + numbers[3] + ":" +
           numbers.back();
}

template <typename Char> struct Collected {
    const Char* base;
    std::vector<Find> finds;
    bool operator()(const Char* begin, const Char* end)
    {
        char text[kMaxProxyText];
        finds.push_back({static_cast<std::size_t>(begin - base),
                         static_cast<std::size_t>(end - base),
                         std::string(text, formatFind(begin, end, text))});
        return true;
    }
};

template <typename Char> Text<Char> searched(const Text<Char>& text)
{
    return text.substr(0, text.find(Char(0)));
}

template <typename Char> std::string shown(const Text<Char>& text)
{
    std::string out;
    for (const Char c : text) {
        const auto u = static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c));
        if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, u < 0x100 ? "\\x%02x" : "\\u%04x", u);
            out += escaped;
        }
    }
    return out;
}

std::string shown(const std::vector<Find>& finds)
{
    std::string out;
    for (const Find& f : finds)
        out += " " + f.printed + "@" + std::to_string(f.begin) + "-" + std::to_string(f.end);
    return out;
}

constexpr char kEntityPattern[] = "&#[0-9]{1,7};|&#[xX][0-9A-Fa-f]{1,6};|&nbsp;";

template <typename Char> struct Oracles {
    Pcre2Matcher<Char> strict{kStrictPattern.data()};
    Pcre2Matcher<Char> cells{kCellsPattern.data(), false, std::size_t{kMaxCellsGap}};
    Pcre2Matcher<Char> entities{kEntityPattern};

    bool ok() const { return strict.ok() && cells.ok() && entities.ok(); }

    std::vector<Find> finds(const Pcre2Matcher<Char>& pattern, const Text<Char>& text) const
    {
        std::vector<Find> out;
        const bool ok =
            pattern.forEach(text.data(), text.size(), [&](std::size_t b, std::size_t e) {
                out.push_back({b, e, printedOf(text.data() + b, e - b)});
            });
        if (!ok)
            out.push_back({0, 0, "(PCRE2 failed)"});
        return out;
    }

    // The text as the cells rule reads it: each entity as the character it stands for (ASCII
    // but U+0000 and the no-break space as themselves, anything else as the stand-in).
    Text<Char> decoded(const Text<Char>& text) const
    {
        Text<Char> out;
        std::size_t at = 0;
        entities.forEach(text.data(), text.size(), [&](std::size_t b, std::size_t e) {
            out.append(text, at, b - at);
            unsigned long value = 0xA0;
            if (text[b + 1] == Char('#')) {
                const bool hex = text[b + 2] == Char('x') || text[b + 2] == Char('X');
                std::string digits;
                for (std::size_t i = b + (hex ? 3 : 2); i + 1 < e; ++i)
                    digits += static_cast<char>(text[i]);
                value = std::stoul(digits, nullptr, hex ? 16 : 10);
            }
            const bool itself = (value >= 1 && value < 0x80) || value == 0xA0;
            out += itself ? static_cast<Char>(value) : static_cast<Char>(kEntityStandIn);
            at = e;
        });
        return out.append(text, at);
    }
};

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
        Collected<Char> ours{text.data(), {}};
        scanStrict(text.data(), text.data() + text.size(), ours);
        return same(ours.finds, expected, text, index);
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
        Text<Char> decoded = text;
        const Char* rest;
        decoded.resize(static_cast<std::size_t>(
            decodeEntities(text.data(), text.data() + text.size(), decoded.data(), true, rest) -
            decoded.data()));
        if (searched(decoded) != theirs) {
            ADD_FAILURE() << "text " << index << " decodes to " << shown(decoded)
                          << "\n  PCRE2's entities give " << shown(theirs);
            return false;
        }
        const std::vector<Find> expected = oracle.finds(oracle.cells, theirs);
        Collected<Char> ours{decoded.data(), {}};
        scanCells(decoded.data(), decoded.data() + decoded.size(), ours);
        return same(ours.finds, expected, text, index);
    }

    // The same finds as printed by ExtractAddresses, and by scanCellsText on the raw text.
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

} // namespace
