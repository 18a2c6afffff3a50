#include "ScanCommand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(std::FILE* to)
{
    std::fputs("usage: quarrix-harvest --scan FILE...\n", to);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--scan")
        return quarrix::runScan({args.begin() + 1, args.end()}, stdout, stderr);
    usage(stderr);
    return 2;
}
