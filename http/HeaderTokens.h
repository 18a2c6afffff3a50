#pragma once

#include <string_view>

namespace quarrix {

// Header field names and the comma-separated tokens of their values ("Connection: keep-alive,
// Upgrade"), compared as HTTP compares them: ASCII letters in any case, the blanks and tabs
// around a token left out.

bool sameToken(std::string_view a, std::string_view b);
// Whether the value holds the token.
bool hasToken(std::string_view value, std::string_view token);
// The value's last token, or empty when it has none.
std::string_view lastToken(std::string_view value);

} // namespace quarrix
