#pragma once

#include <cstdio>
#include <string_view>

namespace quarrix {

// What quarrix-harvest says on standard error, errors and notes alike, in one form:
// "quarrix-harvest: text", a line of its own.
void tell(std::FILE* err, std::string_view text);
// "quarrix-harvest: where: reason": a file, an option or a URL, and what is wrong with it.
void tell(std::FILE* err, std::string_view where, std::string_view reason);

} // namespace quarrix
