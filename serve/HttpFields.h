#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarrix {

// Equal but for the case of ASCII letters, as field names and tokens are compared.
bool sameLetters(std::string_view a, std::string_view b);

// The names a Connection field lists, in lower case.
std::vector<std::string> connectionNames(std::string_view value);

// Content-Length or Transfer-Encoding: the fields that say where a message ends.
bool framingField(std::string_view name);

// Whether a field is of one connection only, never passed on: Connection and the names it
// lists, Proxy-Connection, Keep-Alive, Proxy-Authorization, Proxy-Authenticate, TE, Trailer,
// Upgrade. Never a framing field, whatever Connection lists.
bool hopByHop(std::string_view name, const std::vector<std::string>& listed);

} // namespace quarrix
