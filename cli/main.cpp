#include "cli/CheckCommand.h"
#include "cli/CommandLine.h"
#include "cli/CommandSettings.h"
#include "cli/HarvestCommand.h"
#include "cli/Message.h"
#include "cli/PoolCommand.h"
#include "cli/ScanCommand.h"
#include "cli/ServeCommand.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int version()
{
    std::fputs("quarrix-harvest " QUARRIX_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

int help()
{
    std::fputs(quarrix::helpText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file size limit (ulimit -f) a write fails with EFBIG, told and ended as a full disk
    // is, rather than the signal killing the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    using quarrix::CommandLine;
    CommandLine line;
    try {
        line = quarrix::parseCommandLine({argv + 1, argv + argc});
    } catch (const quarrix::UsageError& e) {
        quarrix::tell(stderr, e.what());
        if (e.hint())
            std::fputs("Try 'quarrix-harvest --help'.\n", stderr);
        return 2;
    }
    const bool progress = !line.quiet && ::isatty(STDERR_FILENO);
    try {
        switch (line.action) {
        case CommandLine::Action::Help:
            return help();
        case CommandLine::Action::Version:
            return version();
        case CommandLine::Action::JudgeServer:
            return quarrix::runJudgeServer(line, stdout, stderr);
        case CommandLine::Action::CheckList:
        case CommandLine::Action::Recheck:
            return quarrix::runCheck(line, progress, stdout, stderr);
        case CommandLine::Action::Export:
            return quarrix::runExport(line, stdout, stderr);
        case CommandLine::Action::PoolStats:
            return quarrix::runPoolStats(line, stdout, stderr);
        case CommandLine::Action::Serve:
            return quarrix::runServe(line, stdout, stderr);
        case CommandLine::Action::Scan:
            if (line.check)
                return quarrix::runCheck(line, progress, stdout, stderr);
            return quarrix::runScan(line.operands, quarrix::findOptions(line), stdout, stderr,
                                    line.pool);
        case CommandLine::Action::Harvest:
            if (line.check)
                return quarrix::runCheck(line, progress, stdout, stderr);
            return quarrix::runHarvest(line, progress, stdout, stderr);
        }
    } catch (const std::exception& e) {
        // What no command expects (memory running out, say) ends the run with its word.
        quarrix::tell(stderr, e.what());
    }
    return 2;
}
