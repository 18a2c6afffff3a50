#include "HarvestCommand.h"

#include "FindPrinter.h"
#include "HarvestLoop.h"
#include "HttpClient.h"
#include "ListFile.h"
#include "MemoryLineList.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quarrix {

namespace {

// Hands each page's finds on as soon as the page is done, so that a reader at the other end
// of a pipe need not wait for the pages after it; and shows progress on err when it is set.
class RunObserver final : public HarvestObserver {
public:
    RunObserver(OutputBuffer& sink, FindPrinter& results, const HttpClient& client,
                std::FILE* progress)
        : sink_(sink), results_(results), client_(client), progress_(progress)
    {
    }

    // Shows the address that is fetched, after the relative-line rules, not the raw line.
    void lineStarted(int index, int count, const QString& line) override
    {
        results_.setSource(client_.addressOf(line));
        if (!progress_)
            return;
        std::fprintf(progress_, "[%d/%d] %s ", index + 1, count,
                     client_.addressOf(line).toLocal8Bit().constData());
        std::fflush(progress_);
    }
    void lineFetched(int, int finds) override
    {
        sink_.flush();
        if (progress_)
            std::fprintf(progress_, "%d %s\n", finds, finds == 1 ? "find" : "finds");
    }
    void lineFailed(int, const QString& reason) override
    {
        if (progress_)
            std::fprintf(progress_, "failed: %s\n", reason.toLocal8Bit().constData());
    }

private:
    OutputBuffer& sink_;
    FindPrinter& results_;
    const HttpClient& client_;
    std::FILE* progress_;
};

// Turns Ctrl-C (and SIGTERM) into a stop request for the run, the way the window's Stop does:
// the fetch in progress is cancelled at once. The signals are taken by a thread of their own,
// so nothing runs in a signal handler.
class StopOnSignal {
public:
    StopOnSignal(std::atomic<bool>& stop, HttpClient& client)
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGUSR1); // our own, to end the thread
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        thread_ = std::thread([this, &stop, &client] {
            int signal = 0;
            sigwait(&signals_, &signal);
            if (signal != SIGUSR1) {
                received_ = signal;
                stop = true;
                client.cancel();
            }
        });
    }
    ~StopOnSignal()
    {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The signal that stopped the run, or 0.
    int received() const { return received_; }

private:
    std::atomic<int> received_ = 0;
    sigset_t signals_{};
    sigset_t previous_{};
    std::thread thread_;
};

QString readStandardInput()
{
    try {
        return decodeSitesFile(readAllOf(STDIN_FILENO));
    } catch (const std::system_error& e) {
        const QString reason = QString::fromLocal8Bit(std::strerror(e.code().value()));
        throw FileError(reason.toStdString(), QString(), reason);
    }
}

} // namespace

int runHarvest(const std::string& sitesFile, bool progress, std::FILE* out, std::FILE* err,
               const FindOptions& finds)
{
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

    OutputBuffer sink(out);
    std::atomic<bool> stop = false;
    FindPrinter results(
        sink, [&stop] { stop = true; }, finds);
    HttpClient client;
    RunObserver observer(sink, results, client, progress ? err : nullptr);
    bool completed = false;
    int signal = 0;
    {
        StopOnSignal stopper(stop, client);
        completed = harvestSites(sites, results, client, stop, &observer, finds.match);
        signal = stopper.received();
    }
    if (!sink.flush()) {
        std::fprintf(err, "quarrix-harvest: standard output: %s\n", std::strerror(sink.error()));
        return 2;
    }
    if (completed)
        return 0;
    // As a shell reports a program that the signal ended.
    return 128 + (signal != 0 ? signal : SIGINT);
}

} // namespace quarrix
