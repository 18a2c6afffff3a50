#include "cli/HarvestCommand.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "cli/FindPrinter.h"
#include "cli/LineReport.h"
#include "cli/StopOnSignal.h"
#include "harvest/HarvestLoop.h"
#include "harvest/ParallelHarvest.h"
#include "http/HttpClient.h"
#include "lists/ListFile.h"
#include "lists/MemoryLineList.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quarrix {

namespace {

// Hands each page's finds on as soon as the page is done, so that a reader at the other end
// of a pipe need not wait for the pages after it; writes the per-line report; and shows
// progress on a terminal: a line each with one fetch at a time, one line kept up to date with
// several.
class RunObserver final : public HarvestObserver {
public:
    struct Settings {
        std::FILE* progress = nullptr;  // null: none shown
        bool oneAtATime = true;         // a progress line for each line, else one kept up to date
        FindPrinter* results = nullptr; // told each page's address, the source of its finds
        LineReport* report = nullptr;
        std::function<void()> onWriteFailure; // ends the run once the finds cannot be written
    };

    RunObserver(OutputBuffer& sink, Settings settings) : sink_(sink), s_(std::move(settings)) {}

    // Shows the address that is fetched, after the relative-line rules, not the raw line.
    void lineStarted(int index, int count, const QString&, const QString& address) override
    {
        s_.results->setSource(address);
        if (!s_.progress || !s_.oneAtATime)
            return;
        std::fprintf(s_.progress, "[%d/%d] %s ", index + 1, count,
                     address.toLocal8Bit().constData());
        std::fflush(s_.progress);
    }
    void lineFetched(int, int finds) override
    {
        if (!sink_.flush())
            s_.onWriteFailure();
        if (s_.progress && s_.oneAtATime)
            std::fprintf(s_.progress, "%d %s\n", finds, finds == 1 ? "find" : "finds");
    }
    void lineFailed(int, const QString& reason) override
    {
        if (s_.progress && s_.oneAtATime)
            std::fprintf(s_.progress, "failed: %s\n", reason.toLocal8Bit().constData());
    }
    void lineDone(const LineOutcome& outcome) override
    {
        if (s_.report)
            s_.report->row(outcome);
    }
    void progress(const HarvestProgress& where) override
    {
        if (!s_.progress || s_.oneAtATime)
            return;
        std::fprintf(s_.progress, "\r[%d/%d] %d failed, %d %s, %d in flight\033[K", where.done,
                     where.count, where.failed, where.finds, where.finds == 1 ? "find" : "finds",
                     where.inFlight);
        std::fflush(s_.progress);
        shown_ = true;
    }
    // Ends the line kept up to date.
    void finish()
    {
        if (shown_)
            std::fputc('\n', s_.progress);
    }

private:
    OutputBuffer& sink_;
    Settings s_;
    bool shown_ = false;
};

QString readStandardInput()
{
    try {
        return decodeSitesFile(
            FileDescriptor::borrowed(STDIN_FILENO, "standard input").readAll<QByteArray>());
    } catch (const Failure& f) {
        const QString reason = QString::fromLocal8Bit(f.reason());
        throw FileError(f.reason(), QString(), reason);
    }
}

HttpClientOptions clientOptions(const CommandLine& line)
{
    HttpClientOptions options;
    options.https = line.https;
    options.insecure = line.insecure;
    options.maxRedirects = line.follow ? kMaxRedirects : 0;
    const auto milliseconds = [](double seconds) {
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
    };
    if (line.connectTimeout)
        options.connectTimeout = milliseconds(*line.connectTimeout);
    if (line.timeout)
        options.readTimeout = milliseconds(*line.timeout);
    return options;
}

} // namespace

int runHarvest(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err,
               FindSink* keep)
{
    const std::string& sitesFile = line.operands.front();
    MemoryLineList sites;
    const bool fromInput = sitesFile == "-";
    const std::string name = fromInput ? std::string("standard input") : sitesFile;
    try {
        sites.replaceAll(fromInput ? readStandardInput()
                                   : readSitesFile(QFile::decodeName(sitesFile.c_str())));
    } catch (const FileError& e) {
        std::fprintf(err, "quarrix-harvest: %s: %s\n", name.c_str(),
                     e.reason().toLocal8Bit().constData());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(err, "quarrix-harvest: %s: %s\n", name.c_str(), e.what());
        return 2;
    }
    std::optional<LineReport> report;
    try {
        if (!line.report.empty())
            report.emplace(line.report);
    } catch (const FileError& e) {
        std::fprintf(err, "quarrix-harvest: %s: %s\n", line.report.c_str(),
                     e.reason().toLocal8Bit().constData());
        return 2;
    }

    OutputBuffer sink(out);
    std::atomic<bool> stop = false;
    const HttpClientOptions options = clientOptions(line);
    // One fetch at a time is the window's own loop; several at once, a loop of their own.
    std::optional<HttpClient> client;
    std::optional<ParallelHarvest> parallel;
    if (line.jobs > 1)
        parallel.emplace(options, line.jobs, line.perHost, line.match);
    else
        client.emplace(options);
    const auto endRun = [&] {
        stop = true;
        if (parallel)
            parallel->stop();
        else
            client->cancel();
    };

    // Nothing more is worth fetching once the finds cannot be written.
    std::optional<FindPrinter> printer;
    if (keep)
        printer.emplace(sink, endRun, *keep);
    else
        printer.emplace(sink, endRun, findOptions(line));
    FindPrinter& results = *printer;
    RunObserver::Settings settings;
    settings.progress = progress ? err : nullptr;
    settings.oneAtATime = !parallel;
    settings.results = &results;
    settings.report = report ? &*report : nullptr;
    settings.onWriteFailure = endRun;
    RunObserver observer(sink, std::move(settings));
    bool completed = false;
    int signal = 0;
    {
        StopOnSignal stopper(endRun);
        completed = parallel ? parallel->run(sites, results, &observer)
                             : harvestSites(sites, results, *client, stop, &observer, line.match);
        signal = stopper.received();
    }
    observer.finish();
    if (!sink.flush()) {
        std::fprintf(err, "quarrix-harvest: standard output: %s\n", std::strerror(sink.error()));
        return 2;
    }
    if (report) {
        if (const std::string reason = report->finish(); !reason.empty()) {
            std::fprintf(err, "quarrix-harvest: %s: %s\n", line.report.c_str(), reason.c_str());
            return 2;
        }
    }
    if (completed)
        return 0;
    // As a shell reports a program that the signal ended.
    return 128 + (signal != 0 ? signal : SIGINT);
}

} // namespace quarrix
