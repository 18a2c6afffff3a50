#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quarrix {

// Reads a list of ip:port lines to check: a file, or "-" for standard input, read whole.
// Blank lines and lines whose first character past blanks is # are skipped; every other line,
// without the blanks around it, goes to take when it is an ip:port (parseProxyAddress) and to
// bad with its number, from 1, when it is not. Throws Failure(name, the system's reason) when
// the list cannot be read, name being the path or "standard input".
void readCheckList(const std::string& path, const std::function<void(std::string_view)>& take,
                   const std::function<void(long number, std::string_view line)>& bad);
// The same over a list's text, read already.
void readCheckLines(std::string_view text, const std::function<void(std::string_view)>& take,
                    const std::function<void(long number, std::string_view line)>& bad);

} // namespace quarrix
