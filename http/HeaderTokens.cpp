/*
 * Splits a header value at commas into tokens trimmed of blanks and tabs, and compares them with
 * ASCII case folding. forEachToken does the walk; hasToken stops it at the first match and
 * lastToken lets it run to the end.
 */
#include "http/HeaderTokens.h"

namespace quarrix {

namespace {

char lower(char c)
{
    // Only ASCII A to Z are folded; any other byte, including those above 0x7F, compares as it is.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlank = " \t"; // white space between tokens: SP and HTAB
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    // Cannot overflow: a non-blank exists, so the last one is found. For " a\t", first is 1, last
    // is 1 and the length is 1.
    return text.substr(first, text.find_last_not_of(kBlank) + 1 - first);
}

// Calls each(token) for every non-empty token of the value until it returns false.
template <typename Each> void forEachToken(std::string_view value, Each&& each)
{
    while (true) {
        const std::size_t comma = value.find(',');
        // An empty piece, as in "a,,b" or after a trailing comma, is skipped without calling each.
        if (const std::string_view token = trimmed(value.substr(0, comma));
            !token.empty() && !each(token))
            return;
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

} // namespace

bool sameToken(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool hasToken(std::string_view value, std::string_view token)
{
    bool found = false;
    // The assignment keeps the result and returning its negation ends the walk at the first match.
    forEachToken(value, [&](std::string_view t) { return !(found = sameToken(t, token)); });
    return found;
}

std::string_view lastToken(std::string_view value)
{
    std::string_view last;
    forEachToken(value, [&](std::string_view t) {
        last = t;
        return true;
    });
    return last;
}

} // namespace quarrix
