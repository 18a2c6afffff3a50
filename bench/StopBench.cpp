// Stop at every stage of a fetch: the time from the stop request to the end of the harvest,
// for the loop the command line runs (a list without a window) and for the window's run
// (Stop pressed, until its worker's thread has ended). Pages of 60 MiB for the stages that
// work on a page: decoding (shift_jis, utf-8, latin-1), scanning, appending.
//
//   quarrix-stop-bench [--runs N]
#include "harvest/HarvestLoop.h"
#include "harvest/ListSink.h"
#include "http/HttpClient.h"
#include "lists/MemoryLineList.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quarrix;
using quarrix::test::ScriptedServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kPage = qsizetype{60} * 1024 * 1024;

QByteArray pageOf(const char* kind)
{
    QByteArray body;
    body.reserve(kPage + 64);
    if (std::strcmp(kind, "finds") == 0) {
        for (int i = 0; body.size() < kPage; ++i)
            body += "10." + QByteArray::number(i % 250) + "." + QByteArray::number(i / 250 % 250) +
                    ".1:" + QByteArray::number(1000 + i % 60000) + "\n";
    } else if (std::strcmp(kind, "shift_jis") == 0) {
        // Two-byte characters and the odd address, in the slowest decoder here.
        const QByteArray unit = "\x93\xfa\x96\x7b\x8c\xea 1.2.3.4:80 \x83\x65\x83\x58\x83\x67\n";
        body = unit.repeated(kPage / unit.size());
    } else if (std::strcmp(kind, "utf-8") == 0) {
        const QByteArray unit = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text 1.2.3.4:80 \n";
        body = unit.repeated(kPage / unit.size());
    } else {
        const QByteArray unit = "<tr><td>caf\xe9</td><td>no address here</td></tr>\n";
        body = unit.repeated(kPage / unit.size());
    }
    return body;
}

struct Stage {
    const char* name;
    // Sets the server up; returns the line to fetch.
    std::function<QString(ScriptedServer&)> serve;
    const char* charset = nullptr; // the page's, for the stages that work on a page
    // When to stop: after the request came (0), or this long after the page was handed on.
    std::chrono::milliseconds afterPage{-1};
};

// A listener whose queue is full: a connect to it waits.
struct FullQueue {
    FullQueue()
    {
        fd = test::listenOnLoopback(port);
        ::listen(fd, 0);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
            fillers.push_back(c);
        }
    }
    ~FullQueue()
    {
        for (const int c : fillers)
            ::close(c);
        ::close(fd);
    }
    quint16 port = 0;
    int fd = -1;
    std::vector<int> fillers;
};

// Tells when the page of a run has been handed to the extraction.
class PageWatch final : public HarvestObserver {
public:
    void pageFetched(int, const QString&) override { fetched = Clock::now(); }
    std::atomic<Clock::time_point> fetched{Clock::time_point{}};
};

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sets up the servers for the stage and returns the line to fetch: the queue's port for
// "connecting", else the server's address that the stage serves, or the page.
QString lineFor(const Stage& stage, const QByteArray& page, ScriptedServer& server,
                const FullQueue& queue)
{
    if (stage.charset)
        server.route("/page", {ScriptedServer::ok(page, QByteArray("Content-Type: text/html; "
                                                                   "charset=") +
                                                            stage.charset + "\r\n")});
    return stage.serve ? stage.serve(server)
                       : QStringLiteral("http://127.0.0.1:%1/").arg(queue.port);
}

// The loop of the command line: stop, then the time until harvestSites returns.
double stopLoop(const Stage& stage, const QByteArray& page, int run)
{
    ScriptedServer server;
    FullQueue queue;
    const QString line = lineFor(stage, page, server, queue);
    MemoryLineList sites;
    sites.replaceAll(line + "\n");
    MemoryLineList results;
    HttpClient client;
    std::atomic<bool> stop = false;
    PageWatch watch;
    std::atomic<Clock::time_point> ended{};
    std::thread worker([&] {
        ListSink sink(results, [&stop] { return stop.load(); });
        harvestSites(sites, sink, client, stop, &watch);
        ended = Clock::now();
    });
    if (stage.afterPage.count() < 0) {
        // Stop once the request is in (or, connecting, once the connect waits): later each run,
        // so that a page that comes whole is stopped while it is read, and while decoded.
        // A page is waited for until it has all been sent: then it is read to its end, decoded,
        // scanned, at a later moment each run.
        if (stage.charset)
            server.waitForSent(1, 30s);
        else if (stage.serve)
            server.waitForRequests(1, 10s);
        std::this_thread::sleep_for(stage.charset ? run * 60ms : 50ms + run * 10ms);
    } else {
        while (watch.fetched.load() == Clock::time_point{} && ended.load() == Clock::time_point{})
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(stage.afterPage);
    }
    const Clock::time_point asked = Clock::now();
    stop = true;
    client.cancel();
    worker.join();
    return milliseconds(ended.load() - asked);
}

// The window's run: Stop pressed, then the time until the worker's thread has ended.
double stopWindow(const Stage& stage, const QByteArray& page, int run)
{
    ScriptedServer server;
    FullQueue queue;
    const QString line = lineFor(stage, page, server, queue);
    TForm1 form;
    form.show();
    form.findChild<QPlainTextEdit*>(QStringLiteral("sMemo1"))->setPlainText(line + "\n");
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("sBitBtn2")), Qt::LeftButton);
    auto* worker = form.findChild<QThread*>();
    if (!worker)
        return -1;
    std::atomic<Clock::time_point> ended{};
    QObject::connect(
        worker, &QThread::finished, worker, [&] { ended = Clock::now(); }, Qt::DirectConnection);
    if (stage.charset)
        (void)QTest::qWaitFor([&] { return server.waitForSent(1, 0ms); }, 30000);
    else if (stage.serve)
        (void)QTest::qWaitFor([&] { return !server.requests().empty(); }, 10000);
    // Later each run, so that a page is stopped while read, decoded, scanned and appended.
    const int delay = stage.charset ? run * 60 : 50 + run * 10;
    QTest::qWait(stage.afterPage.count() > 0 ? delay + static_cast<int>(stage.afterPage.count())
                                             : delay);
    const Clock::time_point asked = Clock::now();
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("sBitBtn3")), Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return ended.load() != Clock::time_point{}; }, 10000);
    const double ms =
        ended.load() == Clock::time_point{} ? 1e9 : milliseconds(ended.load() - asked);
    // The run must be over before the window goes.
    (void)QTest::qWaitFor([&] { return !form.harvestAlive(); }, 10000);
    return ms;
}

// One table: each stage stopped `runs` times by `stop`, its median and its longest time.
void printStages(const char* title, const std::vector<Stage>& stages, int runs,
                 double (*stop)(const Stage&, const QByteArray&, int))
{
    std::printf("| %-34s | %8s | %8s | goal |\n", title, "median", "max");
    std::printf("|%s|%s|%s|------|\n", std::string(36, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str());
    for (const Stage& stage : stages) {
        const char* kind = !stage.charset ? "none"
                           : std::strcmp(stage.name, "appending (a find a line)") == 0
                               ? "finds"
                               : stage.charset;
        const QByteArray page = stage.charset ? pageOf(kind) : QByteArray();
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r)
            ms.push_back(stop(stage, page, r));
        std::sort(ms.begin(), ms.end());
        std::printf("| %-34s | %6.1f ms | %6.1f ms | < 100 ms |\n", stage.name, ms[ms.size() / 2],
                    ms.back());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const auto stall = [](const QByteArray& bytes) {
        return [bytes](ScriptedServer& s) {
            s.route("/", {bytes, ScriptedServer::Then::Stall});
            return s.url("/");
        };
    };
    const auto pageLine = [](ScriptedServer& s) { return s.url("/page"); };
    const std::vector<Stage> stages = {
        {"connecting", nullptr},
        {"waiting for the status line", stall("")},
        {"in the headers", stall("HTTP/1.1 200 OK\r\nContent-Len")},
        {"in the body",
         stall("HTTP/1.1 200 OK\r\nContent-Length: 62914560\r\n\r\n" + QByteArray(1 << 20, 'x'))},
        // A whole page comes at once; stop while its body is read or decoded.
        {"reading and decoding, shift_jis", pageLine, "shift_jis"},
        {"reading and decoding, utf-8", pageLine, "utf-8"},
        {"reading and decoding, latin-1", pageLine, "iso-8859-1"},
        {"scanning (few finds)", pageLine, "iso-8859-1", 5ms},
        {"appending (a find a line)", pageLine, "iso-8859-1", 20ms},
    };

    printStages("stage (window-free loop)", stages, runs, stopLoop);
    std::printf("\n");
    printStages("stage (the window's Stop)", stages, runs, stopWindow);
    return 0;
}
