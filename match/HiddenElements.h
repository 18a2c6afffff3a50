#pragma once

#include "match/DecodeWork.h"

#include <string>
#include <string_view>

namespace quarrix {

// A page without the elements its own style hides, the decoys a reader never sees: those whose
// style attribute, or a class that a rule of the page's <style> blocks names alone (".x" or
// "span.x"), sets display:none or visibility:hidden. An element goes from its start tag to its
// end tag, elements of the same name inside it counted; one never closed goes alone, its tag
// only. Never longer than the page. Time linear in it: each search for an element's end is
// over text no other such search reads, but for the first that reaches the page's end, after
// which the tags of every name are read once.
std::u16string withoutHiddenElements(std::u16string_view page);
// The same into out (what it held dropped), which keeps its room from one page to the next;
// work, when given, counts what was read.
void withoutHiddenElements(std::u16string_view page, std::u16string& out,
                           DecodeWork* work = nullptr);

// Whether a page may hide an element at all: it names display or visibility somewhere (any
// case). A page that does not is its own withoutHiddenElements, found without a copy.
bool mayHideElements(std::u16string_view page);

} // namespace quarrix
