#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarrix {

// The most a list of finds to check may hold; a longer one is no such list (/dev/zero, say).
inline constexpr std::uint64_t kMaxCheckList = std::uint64_t(1) << 30;
// How much of a line is kept, for the message that it is no ip:port.
inline constexpr std::size_t kMaxCheckLine = 4096;

// Reads a list of ip:port lines to check: a file, or "-" for standard input, piece by piece.
// Blank lines and lines whose first character past blanks is # are skipped; every other line,
// without the blanks around it, goes to take when it is an ip:port, with credentials or without
// (parseProxyLine), and to bad with its number, from 1, when it is not (its first kMaxCheckLine
// bytes). Throws Failure(name, reason) when the list cannot be read, or is larger than
// kMaxCheckList (a regular file before any line is taken), name being the path or "standard input".
void readCheckList(const std::string& path, const std::function<void(std::string_view)>& take,
                   const std::function<void(long number, std::string_view line)>& bad);
// The same over a list's text, read already.
void readCheckLines(std::string_view text, const std::function<void(std::string_view)>& take,
                    const std::function<void(long number, std::string_view line)>& bad);

} // namespace quarrix
