#pragma once
// The strict and cells rules as PCRE2 patterns, with the entity decoding that cells reads
// through: the reference the hand-written scanners are checked against, by the tests and by
// the fuzz target.
#include "match/CellsScan.h"
#include "match/FindText.h"
#include "match/HtmlEntities.h"
#include "match/StrictScan.h"
#include "tests/support/Pcre2Matcher.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace quarrix::test {

template <typename Char> using Text = std::basic_string<Char>;

struct Find {
    std::size_t begin = 0, end = 0; // offsets into the text searched
    std::string printed;
    bool operator==(const Find&) const = default;
};

// What a match prints: its first four numbers and its last, without leading zeros. The
// numbers between them, in the tags of a cells gap, may be of any length: only those five are
// read as values.
template <typename Char> std::string printedOf(const Char* match, std::size_t size)
{
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < size; ++i) {
        if (match[i] < Char('0') || match[i] > Char('9'))
            continue;
        std::string digits;
        for (; i < size && match[i] >= Char('0') && match[i] <= Char('9'); ++i)
            digits += static_cast<char>(match[i]);
        numbers.push_back(std::move(digits));
    }
    if (numbers.size() < 5)
        return "(not a find: " + std::to_string(numbers.size()) + " numbers)";
    const auto value = [](const std::string& digits) {
        return digits.size() > 5 ? "(" + digits + ")" : std::to_string(std::stoul(digits));
    };
    return value(numbers[0]) + "." + value(numbers[1]) + "." + value(numbers[2]) + "." +
           value(numbers[3]) + ":" + value(numbers.back());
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

inline std::string shown(const std::vector<Find>& finds)
{
    std::string out;
    for (const Find& f : finds)
        out += " " + f.printed + "@" + std::to_string(f.begin) + "-" + std::to_string(f.end);
    return out;
}

inline constexpr char kEntityPattern[] = "&#[0-9]{1,7};|&#[xX][0-9A-Fa-f]{1,6};|&nbsp;";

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

// What a scanner finds, as Finds.
template <typename Char> std::vector<Find> strictFinds(const Text<Char>& text)
{
    Collected<Char> ours{text.data(), {}};
    scanStrict(text.data(), text.data() + text.size(), ours);
    return ours.finds;
}
template <typename Char> std::vector<Find> cellsFinds(const Text<Char>& decoded)
{
    Collected<Char> ours{decoded.data(), {}};
    scanCells(decoded.data(), decoded.data() + decoded.size(), ours);
    return ours.finds;
}

// The text with its entities decoded as the cells scanner reads it.
template <typename Char> Text<Char> ourDecoding(const Text<Char>& text)
{
    Text<Char> decoded = text;
    const Char* rest;
    decoded.resize(static_cast<std::size_t>(
        decodeEntities(text.data(), text.data() + text.size(), decoded.data(), true, rest) -
        decoded.data()));
    return decoded;
}

} // namespace quarrix::test
