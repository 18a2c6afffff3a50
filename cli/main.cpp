#include "HarvestCommand.h"
#include "ScanCommand.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: quarrix-harvest [--quiet] SITES_FILE   harvest every line of SITES_FILE (- for "
    "standard input)\n"
    "       quarrix-harvest --scan FILE...        print the finds in local files\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--scan") {
        if (args.size() < 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return quarrix::runScan({args.begin() + 1, args.end()}, stdout, stderr);
    }
    bool quiet = false;
    if (!args.empty() && args[0] == "--quiet") {
        quiet = true;
        args.erase(args.begin());
    }
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const bool progress = !quiet && ::isatty(STDERR_FILENO);
    return quarrix::runHarvest(args[0], progress, stdout, stderr);
}
