#include "cli/CheckCommand.h"

#include "check/CheckError.h"
#include "check/FileLimit.h"
#include "check/JudgeServer.h"
#include "cli/HarvestCommand.h"
#include "cli/LiveWriter.h"
#include "cli/OutputBuffer.h"
#include "cli/ReportFile.h"
#include "cli/ScanCommand.h"
#include "cli/StopOnSignal.h"
#include "lists/ListFile.h"
#include "pipeline/FindsToCheck.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <pthread.h>

namespace quarrix {

namespace {

using Clock = std::chrono::steady_clock;

// Hears of every attempt as it ends: hands it to the writer and the report, and keeps the
// progress line up to date on a terminal.
class CheckRun final : public CheckObserver {
public:
    CheckRun(LiveWriter& writer, ReportFile* report, const FindsToCheck& finds, std::FILE* progress,
             std::size_t attempts)
        : writer_(writer), report_(report), finds_(finds), progress_(progress), attempts_(attempts),
          started_(Clock::now())
    {
    }

    void attemptDone(const CheckAttempt& a) override
    {
        writer_.attemptDone(a);
        ++ended_;
        if (report_) {
            const std::string detail = a.live ? anonymityName(a.anonymity) : reportField(a.reason);
            std::fprintf(report_->file(), "%s\t%s\t%s\t%s\t%lld\n",
                         finds_.addresses()[a.find].toString().c_str(), protocolName(a.protocol),
                         a.live ? "live" : "dead", detail.c_str(),
                         static_cast<long long>(a.milliseconds));
        }
        const Clock::time_point now = Clock::now();
        if (progress_ && (now - shown_ >= std::chrono::milliseconds(200) || ended_ == attempts_))
            show(now);
    }

    // Ends the progress line.
    void finish()
    {
        if (progress_ && ended_ > 0)
            std::fputc('\n', progress_);
    }

private:
    void show(Clock::time_point now)
    {
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - started_).count();
        std::fprintf(progress_, "\r[%zu/%zu] checked, %d live, %.0f attempts/s\033[K", ended_,
                     attempts_, writer_.live(),
                     seconds > 0 ? static_cast<double>(ended_) / seconds : 0.0);
        std::fflush(progress_);
    }

    LiveWriter& writer_;
    ReportFile* report_;
    const FindsToCheck& finds_;
    std::FILE* progress_;
    std::size_t attempts_;
    std::size_t ended_ = 0;
    Clock::time_point started_;
    Clock::time_point shown_{};
};

// As a shell reports a program that the signal ended.
int signalled(int signal)
{
    return 128 + (signal != 0 ? signal : SIGINT);
}

} // namespace

int runCheck(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err)
{
    CheckSettings settings;
    settings.judge = parseJudgeUrl(line.judge); // checked with the command line
    settings.protocols = line.protocols;
    settings.timeout =
        std::chrono::milliseconds(std::max(1LL, std::llround(line.checkTimeout * 1000)));
    settings.insecure = line.insecure;
    // Every attempt is a socket: they must fit under the open-file limit.
    const std::uint64_t openFiles = raiseOpenFileLimit();
    settings.jobs = jobsUnderFileLimit(line.checkJobs, openFiles);
    if (settings.jobs < line.checkJobs)
        std::fprintf(err,
                     "quarrix-harvest: --check-jobs %d lowered to %d: at most %llu files may be "
                     "open\n",
                     line.checkJobs, settings.jobs, static_cast<unsigned long long>(openFiles));

    std::optional<ReportFile> report;
    if (!line.checkReport.empty()) {
        try {
            report.emplace(line.checkReport, "find\tprotocol\toutcome\treason\tms");
        } catch (const FileError& e) {
            std::fprintf(err, "quarrix-harvest: %s: %s\n", line.checkReport.c_str(),
                         e.reason().toLocal8Bit().constData());
            return 2;
        }
    }

    // The judge first: no harvest is worth it when the finds cannot be checked.
    ProxyChecker checker(settings);
    std::string own;
    {
        StopOnSignal stopper([&checker] { checker.stop(); });
        try {
            own = checker.ownAddress();
        } catch (const CheckError& e) {
            if (stopper.received() != 0)
                return signalled(stopper.received());
            std::fprintf(err, "quarrix-harvest: %s: %s\n", line.judge.c_str(), e.what());
            return 2;
        }
    }

    FindsToCheck finds(line.checkPrivate);
    int status = 0;
    if (line.action == CommandLine::Action::CheckList) {
        status = readCheckList(line.checkList, finds, err);
        if (status != 0)
            return status;
    } else if (line.action == CommandLine::Action::Scan) {
        // A file that cannot be read is named; the others' finds are still checked.
        status = scanFiles(line.operands, line.match, finds, {}, err);
    } else {
        status = runHarvest(line, progress, out, err, &finds);
        if (status != 0)
            return status;
    }
    if (finds.notAddresses() > 0)
        std::fprintf(err,
                     "quarrix-harvest: %d %s no address (an octet over 255, or port 0): not "
                     "checked\n",
                     finds.notAddresses(), finds.notAddresses() == 1 ? "find is" : "finds are");
    if (finds.localOnes() > 0)
        std::fprintf(err,
                     "quarrix-harvest: %d loopback, private or reserved %s not checked "
                     "(--check-private checks them)\n",
                     finds.localOnes(), finds.localOnes() == 1 ? "address" : "addresses");

    OutputBuffer output(out);
    LiveWriter writer(output, line.format, finds, settings.protocols,
                      [&checker] { checker.stop(); });
    CheckRun run(writer, report ? &*report : nullptr, finds, progress ? err : nullptr,
                 finds.addresses().size() * settings.protocols.size());
    bool completed = false;
    int signal = 0;
    {
        StopOnSignal stopper([&checker] { checker.stop(); });
        completed = checker.run(finds.addresses(), own, run);
        signal = stopper.received();
    }
    run.finish();
    // After a stop, the live ones known so far; after a full check, nothing is left.
    writer.printKnown();
    if (!output.flush()) {
        std::fprintf(err, "quarrix-harvest: standard output: %s\n", std::strerror(output.error()));
        return 2;
    }
    if (report) {
        if (const std::string reason = report->finish(); !reason.empty()) {
            std::fprintf(err, "quarrix-harvest: %s: %s\n", line.checkReport.c_str(),
                         reason.c_str());
            return 2;
        }
    }
    return completed ? status : signalled(signal);
}

int runJudgeServer(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    JudgeServer::Settings settings;
    std::string port = line.judgeServer;
    if (const std::size_t colon = port.rfind(':'); colon != std::string::npos) {
        settings.address = port.substr(0, colon);
        port = port.substr(colon + 1);
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || port.find_first_not_of("0123456789") != std::string::npos ||
        errno != 0 || number > 65535) {
        std::fprintf(err, "quarrix-harvest: --judge-server: not [ADDRESS:]PORT: %s\n",
                     line.judgeServer.c_str());
        return 2;
    }
    settings.port = static_cast<std::uint16_t>(number);

    // The signals are waited for below; blocked first, so that the server's thread never
    // takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        raiseOpenFileLimit();
        JudgeServer judge(settings);
        std::fprintf(out, "%s\n", judge.url().c_str());
        if (std::fflush(out) != 0) {
            std::fprintf(err, "quarrix-harvest: standard output: %s\n", std::strerror(errno));
            return 2;
        }
        int signal = 0;
        sigwait(&ending, &signal);
    } catch (const CheckError& e) {
        std::fprintf(err, "quarrix-harvest: --judge-server: %s\n", e.what());
        return 2;
    }
    return 0;
}

} // namespace quarrix
