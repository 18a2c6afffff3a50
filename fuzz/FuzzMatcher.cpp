// The address scanners on 8-bit and 16-bit text against PCRE2 running patterns of the same
// meaning: the same finds in the same order, searching up to the first NUL. The classic
// scanner against its pattern; the strict and cells scanners against theirs, cells on the text
// with its entities decoded, and that decoding against PCRE2's.
#include "match/AddressScan.h"
#include "tests/support/MatchOracle.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quarrix;

namespace {

template <typename Char> void compare(const std::basic_string<Char>& text)
{
    static const test::Pcre2Matcher<Char> pcre{kAddressPattern};
    if (!pcre.ok())
        std::abort();
    std::vector<std::basic_string<Char>> ours;
    scanAddresses(text.data(), text.data() + text.size(), [&](const Char* b, const Char* e) {
        ours.emplace_back(b, e);
        return true;
    });
    const std::basic_string<Char> searched = test::searched(text);
    std::vector<std::basic_string<Char>> theirs;
    if (!pcre.forEach(searched.data(), searched.size(), [&](std::size_t b, std::size_t e) {
            theirs.push_back(searched.substr(b, e - b));
        }))
        std::abort();
    if (ours != theirs)
        std::abort();
}

template <typename Char> void compareModes(const std::basic_string<Char>& text)
{
    static const test::Oracles<Char> oracle;
    if (!oracle.ok())
        std::abort();
    if (test::strictFinds(text) != oracle.finds(oracle.strict, test::searched(text)))
        std::abort();
    const std::basic_string<Char> decoded = test::ourDecoding(text);
    const std::basic_string<Char> theirs = oracle.decoded(test::searched(text));
    if (test::searched(decoded) != theirs)
        std::abort();
    if (test::cellsFinds(decoded) != oracle.finds(oracle.cells, theirs))
        std::abort();
}

template <typename Char> void compareAll(const std::basic_string<Char>& text)
{
    compare(text);
    compareModes(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    compareAll(bytes);
    // The same bytes as 16-bit text: a byte each, and pairs of bytes.
    compareAll(std::u16string(bytes.begin(), bytes.end()));
    std::u16string pairs(size / 2, u'\0');
    for (std::size_t i = 0; i + 1 < size; i += 2)
        pairs[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    compareAll(pairs);
    return 0;
}
