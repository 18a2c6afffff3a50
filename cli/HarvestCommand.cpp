#include "HarvestCommand.h"

#include "FindPrinter.h"
#include "HarvestLoop.h"
#include "HttpClient.h"
#include "ListFile.h"
#include "MemoryLineList.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>

namespace quarrix {

namespace {

class ProgressPrinter final : public HarvestObserver {
public:
    explicit ProgressPrinter(std::FILE* err) : err_(err) {}

    void lineStarted(int index, int count, const QString& url) override
    {
        std::fprintf(err_, "[%d/%d] %s ", index + 1, count, url.toLocal8Bit().constData());
        std::fflush(err_);
    }
    void lineFetched(int, int finds) override { std::fprintf(err_, "%d finds\n", finds); }
    void lineFailed(int, const QString& reason) override
    {
        std::fprintf(err_, "failed: %s\n", reason.toLocal8Bit().constData());
    }

private:
    std::FILE* err_;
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

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::thread thread_;
};

QString readSites(const std::string& path)
{
    if (path != "-")
        return readSitesFile(QFile::decodeName(path.c_str()));
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw FileError("Cannot read standard input");
    return decodeSitesFile(in.readAll());
}

} // namespace

int runHarvest(const std::string& sitesFile, bool progress, std::FILE* out, std::FILE* err)
{
    MemoryLineList sites;
    try {
        sites.replaceAll(readSites(sitesFile));
    } catch (const std::exception& e) {
        std::fprintf(err, "quarrix-harvest: %s\n", e.what());
        return 2;
    }

    OutputBuffer sink(out);
    std::atomic<bool> stop = false;
    FindPrinter results(sink, [&stop] { stop = true; });
    HttpClient client;
    ProgressPrinter printer(err);
    bool completed = false;
    {
        StopOnSignal stopper(stop, client);
        completed = harvestSites(sites, results, client, stop, progress ? &printer : nullptr);
    }
    if (!sink.flush()) {
        std::fprintf(err, "quarrix-harvest: cannot write the finds: %s\n",
                     std::strerror(sink.error()));
        return 2;
    }
    return completed ? 0 : 130;
}

} // namespace quarrix
