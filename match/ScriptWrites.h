#pragma once

#include "match/DecodeWork.h"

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
// A statement that cannot be read writes nothing.
//
// The bound: the result holds at most maxScriptWrites(page.size()) characters, 3 * page.size()
// + kWriteAllowance (the page, what its scripts write, their code again; whatever is past that
// is cut). The texts the page's variables lend and its + joins are paid for from a budget of
// page.size() + kWriteAllowance characters (ScriptScope::spend), and each statement is read
// once, so the work is linear in the page: work, when given, counts the characters searched,
// read, copied from the budget and written.
inline constexpr std::size_t kWriteAllowance = 256 * 1024;
constexpr std::size_t maxScriptWrites(std::size_t pageSize)
{
    return 3 * pageSize + kWriteAllowance;
}
std::u16string withScriptWrites(std::u16string_view page);
// The same, none when the page's scripts write nothing: the page is then read as it is.
std::optional<std::u16string> scriptWrites(std::u16string_view page);
// The same into out (what it held dropped; it keeps its room from one page to the next), false
// and out untouched when nothing is written. No script starts before from.
bool scriptWrites(std::u16string_view page, std::u16string& out, std::size_t from = 0,
                  DecodeWork* work = nullptr);

} // namespace quarrix
