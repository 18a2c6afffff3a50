#pragma once

#include <string_view>

namespace quarrix {

// How strictly a base64 text is read.
enum class Base64Reading {
    // The standard alphabet and nothing else, '=' only at the end; a digit alone in the last
    // group, which carries no whole byte, is refused (an HTTP Basic login).
    Strict,
    // As a page's own decoders take it: the URL alphabet too, and '=' and blanks (space, tab,
    // CR, LF) passed over wherever they stand.
    Lenient,
};

// Decodes in, appending each byte to out (a string of any character type) as the character of
// the same code. False, out half written, for a text that is not base64 as read.
template <typename Char, typename Out>
bool decodeBase64(std::basic_string_view<Char> in, Base64Reading reading, Out& out)
{
    const bool strict = reading == Base64Reading::Strict;
    if (strict)
        while (!in.empty() && in.back() == Char('='))
            in.remove_suffix(1);
    unsigned bits = 0;
    int have = 0;
    for (const Char c : in) {
        int d = -1;
        if (c >= Char('A') && c <= Char('Z'))
            d = c - Char('A');
        else if (c >= Char('a') && c <= Char('z'))
            d = c - Char('a') + 26;
        else if (c >= Char('0') && c <= Char('9'))
            d = c - Char('0') + 52;
        else if (c == Char('+') || (!strict && c == Char('-')))
            d = 62;
        else if (c == Char('/') || (!strict && c == Char('_')))
            d = 63;
        else if (!strict && (c == Char('=') || c == Char(' ') || c == Char('\t') ||
                             c == Char('\n') || c == Char('\r')))
            continue;
        else
            return false;
        bits = ((bits << 6) | static_cast<unsigned>(d)) & 0xFFFFFF;
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<typename Out::value_type>((bits >> have) & 0xFF));
        }
    }
    return !(strict && have >= 6);
}

} // namespace quarrix
