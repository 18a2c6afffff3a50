// A command line of any arguments, the bytes cut at each NUL: it is read, or refused with a
// UsageError; what is read is a command that can run, each value within its bounds. Any
// other exception ends the run.
#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quarrix;

namespace {

bool within(double seconds)
{
    return seconds > 0 && seconds <= 86400;
}

void check(const CommandLine& c)
{
    using Action = CommandLine::Action;
    if (c.action == Action::Help || c.action == Action::Version)
        return;
    if (c.jobs < 1 || c.jobs > 256 || c.perHost < 1 || c.perHost > 256 || c.checkJobs < 1 ||
        c.checkJobs > 4096 || !within(c.checkTimeout))
        std::abort();
    if ((c.connectTimeout && !within(*c.connectTimeout)) || (c.timeout && !within(*c.timeout)))
        std::abort();
    if (c.protocols.empty() || c.cacheMaxMb < 1 || c.cacheMaxMb > 1'048'576)
        std::abort();
    switch (c.action) {
    case Action::Harvest:
        // A sites file, or a sources file in its place.
        if (c.operands.size() != (c.sources.empty() ? 1U : 0U))
            std::abort();
        break;
    case Action::Scan:
        if (c.operands.empty())
            std::abort();
        break;
    case Action::CheckList:
        if (c.checkList.empty() || !c.operands.empty())
            std::abort();
        break;
    case Action::JudgeServer:
        if (!c.operands.empty() || c.check)
            std::abort();
        break;
    default:
        break;
    }
    if ((c.check || c.action == Action::CheckList) && !c.judge)
        std::abort();
    if (c.judge && (c.judge->host.empty() || c.judge->port == 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at <= bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        args.emplace_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    if (size == 0)
        args.clear();
    try {
        check(parseCommandLine(args));
    } catch (const UsageError& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
    }
    return 0;
}
