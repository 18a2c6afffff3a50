// A judge's answer of any bytes, and the requester's address on its first line: the fields read
// are names of [a-z0-9-] and values without blanks around them or any part of a tag; the lines
// read one by one give the fields of the whole, and so do the lines each behind a tag; the
// anonymity follows the fields, and only a proxy field holding the address makes it
// transparent.
#include "check/JudgeEcho.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace quarrix;

namespace {

bool sameFields(const std::vector<JudgeEcho::Field>& a, const std::vector<JudgeEcho::Field>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value)
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

void checkFields(const JudgeEcho& echo)
{
    for (const JudgeEcho::Field& f : echo.fields()) {
        if (f.name.empty())
            std::abort();
        for (const char c : f.name)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                std::abort();
        if (f.value.find_first_of("\n<") != std::string::npos)
            std::abort();
        if (!f.value.empty() && (isBlank(f.value.front()) || isBlank(f.value.back())))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t firstBreak = input.find('\n');
    const std::string_view own = input.substr(0, firstBreak);
    const std::string_view body =
        firstBreak == std::string_view::npos ? std::string_view() : input.substr(firstBreak + 1);

    const JudgeEcho echo(body);
    checkFields(echo);

    // Cut at a line break about halfway: the two halves' fields, one after the other.
    const std::size_t cut = body.find('\n', body.size() / 2);
    if (cut != std::string_view::npos) {
        std::vector<JudgeEcho::Field> halves = JudgeEcho(body.substr(0, cut)).fields();
        const JudgeEcho second(body.substr(cut + 1));
        halves.insert(halves.end(), second.fields().begin(), second.fields().end());
        if (!sameFields(echo.fields(), halves))
            std::abort();
    }

    // A tag before every line changes nothing.
    std::string tagged = "<i>";
    for (const char c : body) {
        tagged += c;
        if (c == '\n')
            tagged += "<i>";
    }
    if (!sameFields(JudgeEcho(tagged).fields(), echo.fields()))
        std::abort();

    const std::optional<std::string> remote = echo.remoteAddress();
    for (const JudgeEcho::Field& f : echo.fields())
        if (f.name == "remote-addr" && !f.value.empty()) {
            if (remote != f.value)
                std::abort();
            break;
        }
    if (remote && remote->empty())
        std::abort();

    // Without an address of its own nothing is transparent; with one, transparent needs a field
    // that holds it, and the rest of the verdict is the same as without it.
    const Anonymity withOwn = echo.anonymity(own);
    const Anonymity without = echo.anonymity("");
    if (without != (withOwn == Anonymity::Elite ? Anonymity::Elite : Anonymity::Anonymous))
        std::abort();
    if (withOwn == Anonymity::Transparent) {
        bool held = false;
        for (const JudgeEcho::Field& f : echo.fields())
            held = held || holdsAddress(f.value, own);
        if (!held)
            std::abort();
    }

    if (holdsAddress(body, own) && body.find(own) == std::string_view::npos)
        std::abort();
    if (!own.empty() && !holdsAddress(" " + std::string(own) + " ", own))
        std::abort();
    return 0;
}
