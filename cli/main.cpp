#include "cli/CheckCommand.h"
#include "cli/CommandLine.h"
#include "cli/HarvestCommand.h"
#include "cli/ScanCommand.h"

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
    case CommandLine::Action::JudgeServer:
        return quarrix::runJudgeServer(line, stdout, stderr);
    case CommandLine::Action::CheckList:
        break;
    case CommandLine::Action::Scan:
        if (!line.check)
            return quarrix::runScan(line.operands, quarrix::findOptions(line), stdout, stderr);
        break;
    case CommandLine::Action::Harvest:
        break;
    }
    const bool progress = !line.quiet && ::isatty(STDERR_FILENO);
    if (line.check || line.action == CommandLine::Action::CheckList)
        return quarrix::runCheck(line, progress, stdout, stderr);
    return quarrix::runHarvest(line, progress, stdout, stderr);
}
