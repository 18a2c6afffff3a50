// The address scanners on 8-bit and 16-bit text against PCRE2 running patterns of the same
// meaning: the same finds in the same order, searching up to the first NUL. The classic
// scanner against its pattern; the strict and cells scanners against theirs, cells on the text
// with its entities decoded, and that decoding against PCRE2's.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include "AddressScan.h"
#include "MatchOracle.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quarrix;

namespace {

template <typename Char> struct Pcre;

template <> struct Pcre<char> {
    pcre2_code_8* code = nullptr;
    pcre2_match_data_8* data = nullptr;
    Pcre()
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(kAddressPattern),
                               PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
        data = pcre2_match_data_create_from_pattern_8(code, nullptr);
    }
    int match(const std::basic_string<char>& s, std::size_t length, std::size_t at)
    {
        return pcre2_match_8(code, reinterpret_cast<PCRE2_SPTR8>(s.data()), length, at, 0, data,
                             nullptr);
    }
    PCRE2_SIZE* ovector() { return pcre2_get_ovector_pointer_8(data); }
};

template <> struct Pcre<char16_t> {
    pcre2_code_16* code = nullptr;
    pcre2_match_data_16* data = nullptr;
    Pcre()
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const std::u16string pattern(kAddressPattern, kAddressPattern + sizeof kAddressPattern - 1);
        code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(), 0,
                                &error, &offset, nullptr);
        data = pcre2_match_data_create_from_pattern_16(code, nullptr);
    }
    int match(const std::u16string& s, std::size_t length, std::size_t at)
    {
        return pcre2_match_16(code, reinterpret_cast<PCRE2_SPTR16>(s.data()), length, at, 0, data,
                              nullptr);
    }
    PCRE2_SIZE* ovector() { return pcre2_get_ovector_pointer_16(data); }
};

template <typename Char> void compare(const std::basic_string<Char>& text)
{
    static Pcre<Char> pcre;
    std::vector<std::basic_string<Char>> ours;
    scanAddresses(text.data(), text.data() + text.size(), [&](const Char* b, const Char* e) {
        ours.emplace_back(b, e);
        return true;
    });
    const std::size_t nul = text.find(Char(0));
    const std::size_t length = nul == std::basic_string<Char>::npos ? text.size() : nul;
    std::vector<std::basic_string<Char>> theirs;
    for (std::size_t at = 0; pcre.match(text, length, at) > 0;) {
        const PCRE2_SIZE* ov = pcre.ovector();
        theirs.push_back(text.substr(ov[0], ov[1] - ov[0]));
        at = ov[1];
    }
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
