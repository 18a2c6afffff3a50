#include "cli/HarvestCommand.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "cli/CommandSettings.h"
#include "cli/FindWriter.h"
#include "cli/LineProgress.h"
#include "cli/LineReport.h"
#include "cli/Message.h"
#include "cli/OutputBuffer.h"
#include "cli/StopOnSignal.h"
#include "harvest/SitesHarvest.h"
#include "lists/ListFile.h"
#include "lists/MemoryLineList.h"

#include <QFile>

#include <optional>
#include <unistd.h>

namespace quarrix {

bool readSites(const std::string& operand, Lines& sites, std::FILE* err)
{
    const bool fromInput = operand == "-";
    const std::string name = fromInput ? std::string("standard input") : operand;
    try {
        if (fromInput)
            sites.replaceAll(decodeSitesFile(
                FileDescriptor::borrowed(STDIN_FILENO, name).readAll<QByteArray>()));
        else
            sites.replaceAll(readSitesFile(QFile::decodeName(operand.c_str())));
    } catch (const FileError& e) {
        tell(err, name, e.reason().toLocal8Bit().toStdString());
        return false;
    } catch (const Failure& f) {
        tell(err, f.what()); // standard input, named
        return false;
    } catch (const std::exception& e) {
        tell(err, name, e.what()); // a text the list cannot take
        return false;
    }
    return true;
}

int runHarvest(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err)
{
    MemoryLineList sites;
    if (!readSites(line.operands.front(), sites, err))
        return 2;
    try {
        std::optional<LineReport> report;
        if (!line.report.empty())
            report.emplace(line.report);

        OutputBuffer output(out);
        FindWriter finds(output, findOptions(line));
        SitesHarvest harvest(harvestSettings(line));
        // Nothing more is worth fetching once the finds cannot be written.
        const auto endRun = [&harvest] { harvest.stop(); };
        LineProgress observer({progress ? err : nullptr, line.jobs <= 1, &output,
                               report ? &*report : nullptr, endRun});
        bool completed = false;
        int signal = 0;
        {
            StopOnSignal stopper(endRun);
            completed = harvest.run(sites, finds, &observer);
            signal = stopper.received();
        }
        observer.finish();
        if (!output.flush())
            throw output.failure();
        if (report)
            report->finish();
        return completed ? 0 : stoppedStatus(signal);
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
}

} // namespace quarrix
