// Any bytes as a page (each a character) read for what its scripts write, without its hidden
// elements, and as one script expression: nothing crashes, the page read grows no longer than
// its bound, and the page without its hidden elements is never longer than the page.
#include "match/HiddenElements.h"
#include "match/ScriptExpression.h"
#include "match/ScriptWrites.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quarrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string page(data, data + size);
    const std::u16string read = withScriptWrites(page);
    if (read.size() > 3 * page.size() + kWriteAllowance)
        std::abort();
    if (withoutHiddenElements(page).size() > page.size())
        std::abort();
    ScriptScope scope(4096);
    scope.set(u"a", ScriptValue{true, 0, u"8080"});
    scope.set(u"b", ScriptValue{false, 7, {}});
    (void)evaluateScript(page, scope);
    return 0;
}
