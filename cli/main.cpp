#include "CommandLine.h"
#include "HarvestCommand.h"
#include "ScanCommand.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    using quarrix::CommandLine;
    CommandLine line;
    try {
        line = quarrix::parseCommandLine({argv + 1, argv + argc});
    } catch (const quarrix::UsageError& e) {
        std::fprintf(stderr, "quarrix-harvest: %s\nTry 'quarrix-harvest --help'.\n",
                     e.message.c_str());
        return 2;
    }
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(quarrix::helpText(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    case CommandLine::Action::Version:
        std::fputs("quarrix-harvest " QUARRIX_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    case CommandLine::Action::Scan:
        return quarrix::runScan(line.operands, quarrix::findOptions(line), stdout, stderr);
    case CommandLine::Action::Harvest:
        break;
    }
    const bool progress = !line.quiet && ::isatty(STDERR_FILENO);
    return quarrix::runHarvest(line, progress, stdout, stderr);
}
