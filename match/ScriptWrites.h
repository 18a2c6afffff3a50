#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// A page as a reader sees it once its scripts have run, read without running them: each
// <script> block gives way to what it writes (the texts of document.write and
// document.writeln, and those put into an element's innerHTML), the expressions read by
// evaluateScript with the variables the page's statements set, in order, across its scripts;
// the blocks themselves follow the page, so that whatever their code holds is still searched.
// A statement that cannot be read writes nothing. The result holds at most
// 3 * page.size() + kWriteAllowance characters, and is made in time linear in the page.
inline constexpr std::size_t kWriteAllowance = 256 * 1024;
std::u16string withScriptWrites(std::u16string_view page);
// The same, none when the page's scripts write nothing: the page is then read as it is.
std::optional<std::u16string> scriptWrites(std::u16string_view page);

} // namespace quarrix
