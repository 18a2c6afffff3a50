// The window under load: a harvest run, started with the real Start button, takes a million
// finds from a loopback server into the results box. Prints the time from Start to the
// run-finished notice, the longest stall of the user-interface thread, the peak memory, and
// the window's idle CPU afterwards with every line still in the box.
//
// The server runs in a child process forked before any thread exists, so that its pages do
// not count in the window's memory and its sending does not count in the window's CPU time.
//
//   quarrix-window-bench [--finds N] [--pages N] [--idle SECONDS] [--timeout SECONDS]
//                        [--json FILE]
#include "bench/RandomText.h"
#include "tests/support/Loopback.h"
#include "ui/Application.h"
#include "ui/Dialogs.h"
#include "ui/LineList.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quarrix;
using quarrix::bench::RandomText;
using quarrix::test::listenOnLoopback;
using quarrix::test::sendAll;
using namespace std::chrono_literals;

namespace {

// The goals printed beside the figures.
constexpr double kGoalTotalS = 8.0;
// The longest gap between two ticks of the 1 ms probe may be at most this; it is the only goal
// tested with <= rather than <.
constexpr double kGoalStallMs = 20.0;
// Compared against the larger of ru_maxrss and VmHWM, both read after the run has finished.
constexpr double kGoalPeakMiB = 350.0;
// Percent of one core: the CPU seconds spent while idling, divided by the idle wall seconds, times
// 100.
constexpr double kGoalIdlePct = 0.5;

// The HTTP client refuses a larger body.
constexpr std::size_t kMaxBody = std::size_t{64} << 20;

// Filled by parseOptions. After that, pages is at least 1 and finds is at least pages, so every
// page gets one or more finds.
struct Options {
    int finds = 1000000;
    int pages = 4;
    int idleS = 10;
    int timeoutS = 120;
    std::string json;
};

// Exits with status 2 after printing the reason, so callers need no path that carries on after it.
[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "quarrix-window-bench: %s\n"
                 "usage: quarrix-window-bench [--finds N] [--pages N] [--idle SECONDS]\n"
                 "                            [--timeout SECONDS] [--json FILE]\n",
                 why);
    std::exit(2);
}

// Each numeric flag consumes the argument after it. For example, "--finds 12x" stops strtol at 'x'
// and ends in usage. A "--json" with nothing after it falls through to "unknown argument".
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Increments i to take the value, so the loop's own ++i then moves past that value.
        const auto number = [&](int lo, int hi) {
            if (i + 1 >= argc)
                usage("a number is missing");
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < lo || v > hi)
                usage("a number is out of range");
            return static_cast<int>(v);
        };
        if (arg == "--finds")
            o.finds = number(1, 10000000);
        else if (arg == "--pages")
            o.pages = number(1, 1000);
        else if (arg == "--idle")
            o.idleS = number(0, 600);
        else if (arg == "--timeout")
            o.timeoutS = number(1, 3600);
        else if (arg == "--json" && i + 1 < argc)
            o.json = argv[++i];
        else
            usage("unknown argument");
    }
    // Rejected so that findsOnPage never gives a page zero finds: finds / pages is at least 1.
    if (o.pages > o.finds)
        usage("more pages than finds");
    return o;
}

// ---- pages ----------------------------------------------------------------------------------

// Proxy-list pages with an exact number of finds: every find stands between characters that
// cannot extend it, and the noise around them, digits and all, holds no find of its own.
class PageMaker : private RandomText {
public:
    using RandomText::RandomText;

    // The page's text; every find also goes to expected, followed by CR LF, as the results
    // box reads back.
    std::string page(int finds, std::string* expected)
    {
        std::string out;
        // About 64 bytes of markup per find, plus room for the head and tail, so the string seldom
        // grows.
        out.reserve(static_cast<std::size_t>(finds) * 64 + 4096);
        head(out);
        for (int i = 0; i < finds; ++i) {
            // Built the same way whether or not expected is given. Filling expected draws nothing
            // from the generator, so the server's pass (nullptr) and main's check pass make
            // identical pages from the same seed.
            const std::string find = ip() + ":" + port();
            if (expected) {
                *expected += find;
                *expected += "\r\n";
            }
            // Cases 0–1 (2 in 20) give a sentence, cases 2–7 (6 in 20) a bare line, and the rest
            // (12 in 20) a table row.
            switch (pick(0, 19)) {
            case 0:
            case 1:
                // The trailing backup address is followed by ". " and not by a colon, so it
                // carries no port.
                out += "Our server " + find + " answers, the backup is " + ip() + ". ";
                break;
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
                // Bare lines end in CR LF, the same ending main expects for each find in the
                // results box.
                out += find + "\r\n";
                break;
            default:
                out += "<tr><td>" + find + "</td><td>" + type() + "</td><td>" + country() +
                       "</td><td>" + date() + " " + time() + "</td></tr>\n";
            }
            // About one find in four is followed by noise.
            if (pick(0, 3) == 0)
                noise(out);
        }
        // The page counter's digits are separated by spaces, not dots or colons.
        out += "</table><div class=\"pages\">Page " + num(1, 50) + " of 50</div></body></html>\n";
        return out;
    }

private:
    // One of four protocol names, chosen by the generator.
    const char* type()
    {
        static const char* types[] = {"HTTP", "HTTPS", "SOCKS4", "SOCKS5"};
        return types[pick(0, 3)];
    }
    // One of eight country names, chosen by the generator.
    const char* country()
    {
        static const char* countries[] = {"United States", "Germany", "Brazil", "Indonesia",
                                          "Russia",        "China",   "India",  "France"};
        return countries[pick(0, 7)];
    }

    // The script version puts dotted numbers in the head, with no colon after them.
    void head(std::string& out)
    {
        out += "<!DOCTYPE html>\n<html><head><meta charset=\"iso-8859-1\"><title>Proxy list"
               "</title>\n<style>td{padding:2px 6px;border-bottom:1px solid #ddd}</style>\n"
               "<script src=\"/js/app.js?v=" +
               num(1, 9) + "." + num(0, 20) + "." + num(0, 99) +
               "\"></script></head>\n<body><table class=\"proxies\">\n";
    }

    // Text with digits, dots and colons in it, and no find.
    void noise(std::string& out)
    {
        // Each case pairs digits with dots or colons in a different way, while keeping them apart
        // from an address-and-port form.
        switch (pick(0, 4)) {
        // The address and port sit in separate cells, split by "</td><td>" rather than a colon.
        case 0: // address and port in cells of their own
            out += "<tr><td>" + ip() + "</td><td>" + port() + "</td><td>" + type() + "</td><td>" +
                   country() + "</td></tr>\n";
            break;
        case 1:
            // The version has three parts, the date is day.month.year and the time uses colons;
            // none of these is an address with a port.
            out += "Version " + num(1, 9) + "." + num(0, 20) + "." + num(0, 99) +
                   " was released on " + two(1, 28) + "." + two(1, 12) + ".20" + two(10, 26) +
                   " at " + time() + ". ";
            break;
        case 2:
            out += "Updated " + date() + " " + time() + ", " + num(100, 9999) +
                   " proxies checked, uptime " + num(1, 99) + "." + num(0, 9) + "%.\n";
            break;
        case 3:
            // The port follows a host name, and the ratio is digit:digit with no address before
            // it.
            out += "Contact us at +1 " + num(200, 999) + "-" + num(100, 999) + "-" +
                   num(1000, 9999) + " or visit http://localhost:" + num(80, 9000) +
                   "/page?id=" + num(1, 99999) + " (ratio " + num(1, 9) + ":" + num(1, 9) + ").\n";
            break;
        default:
            out += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
        }
    }
};

// Spreads the remainder over the first pages. For example, 10 finds on 4 pages: 10/4 = 2 and 10%4
// = 2, so pages 0 and 1 get 3 and pages 2 and 3 get 2, 10 in all.
int findsOnPage(const Options& o, int page)
{
    return o.finds / o.pages + (page < o.finds % o.pages ? 1 : 0);
}

// A fixed seed per page, so the child and the parent can each rebuild the same page without
// sharing it.
unsigned seedOfPage(int page)
{
    return 1000u + static_cast<unsigned>(page);
}

// Page 0 is "/p0", page 12 is "/p12".
std::string pagePath(int page)
{
    return "/p" + std::to_string(page);
}

// ---- the server, in a child process ---------------------------------------------------------

// Answers GET /pN with page N, on any number of kept-alive connections, until it is killed,
// its parent dies, its time is up, or it has answered more requests than a run can make.
[[noreturn]] void serve(int listenFd, int readyFd, const Options& o)
{
    // All replies are built before "r" is written, so startServer's wait covers their making and
    // the timed run does not.
    std::vector<std::string> replies;
    for (int i = 0; i < o.pages; ++i) {
        const std::string body = PageMaker(seedOfPage(i)).page(findsOnPage(o, i), nullptr);
        // Written as "b" so the parent can tell this case apart from any other failure.
        if (body.size() > kMaxBody) {
            (void)!::write(readyFd, "b", 1);
            ::_exit(1);
        }
        replies.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // The reply for any path that is not one of the page paths.
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(readyFd, "r", 1);
    ::close(readyFd);

    // Entry 0 is the listener. heads runs in step with fds and holds each connection's unparsed
    // bytes; heads[0] is never used.
    std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
    std::vector<std::string> heads{std::string()};
    int answered = 0;
    // For example, 4 pages give at most 16 answers across all connections.
    const int maxAnswers = o.pages * 2 + 8;
    for (;;) {
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Walks from the last entry down to index 1, so erasing entry k shifts only entries that
        // were already handled.
        for (std::size_t k = fds.size(); k-- > 1;) {
            if (!fds[k].revents)
                continue;
            char buf[4096];
            // A return of 0 (peer closed) or a negative return (error) leaves keep false, and the
            // connection is closed below.
            const ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, 0);
            bool keep = n > 0;
            if (keep)
                heads[k].append(buf, static_cast<std::size_t>(n));
            // Answers every complete request head held in the buffer, so requests that arrive
            // together are all served. Any bytes after the blank line stay for the next head.
            for (std::size_t end; keep && (end = heads[k].find("\r\n\r\n")) != std::string::npos;) {
                const std::string head = heads[k].substr(0, end);
                heads[k].erase(0, end + 4);
                // The path lies between the first and second spaces of the request line: "GET /p2
                // HTTP/1.1" gives "/p2".
                const std::size_t sp = head.find(' ');
                const std::string path = sp == std::string::npos
                                             ? ""
                                             : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
                const std::string* reply = &notFound;
                for (int i = 0; i < o.pages; ++i) {
                    if (path == pagePath(i))
                        reply = &replies[static_cast<std::size_t>(i)];
                }
                // A failed send sets keep to false, which closes the connection and stops parsing
                // its remaining heads.
                keep = sendAll(fds[k].fd, *reply);
                // The count spans all connections; reaching the limit ends the child at once.
                if (++answered >= maxAnswers)
                    ::_exit(0);
            }
            // Also drops a connection whose unterminated head data has grown past 64 KiB.
            if (!keep || heads[k].size() > 65536) {
                ::close(fds[k].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(k));
                heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        // Accepted after the clients are serviced, using the same poll result. A new entry is
        // appended past the end, so the downward loop has already passed it this round.
        if (fds[0].revents & POLLIN) {
            const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // At most 16 entries: the listener and 15 connections. Any further connection is
            // closed right away.
            if (conn >= 0 && fds.size() < 16) {
                fds.push_back({conn, POLLIN, 0});
                heads.emplace_back();
            } else if (conn >= 0) {
                ::close(conn);
            }
        }
    }
}

// pid stays -1 when no child is running, which makes stopServer do nothing.
struct Server {
    pid_t pid = -1;
    quint16 port = 0;
};

// Forks the server and waits until its pages are made, so that making them is not timed.
Server startServer(const Options& o)
{
    Server server;
    // The socket is made in the parent before the fork, so the parent knows the port and connects
    // can queue before the child polls.
    const int listenFd = listenOnLoopback(server.port);
    int ready[2];
    // The pipe carries one status byte, "r" for ready or "b" for an oversize page, from the child
    // to the parent.
    if (listenFd < 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("quarrix-window-bench: server socket");
        std::exit(1);
    }
    // Flushes stdio first, so output still buffered is not written a second time by the child.
    std::fflush(nullptr);
    // Taken before the fork so the child can tell whether its parent already ended before the
    // death signal was set.
    const pid_t parent = ::getpid();
    server.pid = ::fork();
    if (server.pid < 0) {
        std::perror("quarrix-window-bench: fork");
        std::exit(1);
    }
    // The child asks for SIGTERM if the parent dies, and also has an alarm, so it cannot outlive
    // the run for long.
    if (server.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(0);
        ::alarm(static_cast<unsigned>(o.timeoutS + o.idleS + 120));
        ::close(ready[0]);
        // serve never returns; the child ends inside it.
        serve(listenFd, ready[1], o);
    }
    ::close(listenFd);
    ::close(ready[1]);
    // Waits up to 120 s for the status byte. If the child dies first, read sees end of file,
    // because both ends of the write side are closed.
    pollfd p{ready[0], POLLIN, 0};
    char status = 0;
    // status is still 0 after a timeout or end of file, which selects the "did not get ready"
    // message.
    if (::poll(&p, 1, 120000) != 1 || ::read(ready[0], &status, 1) != 1 || status != 'r') {
        std::fputs(status == 'b' ? "quarrix-window-bench: a page is over the client's 64 MiB, "
                                   "use more --pages\n"
                                 : "quarrix-window-bench: the server did not get ready\n",
                   stderr);
        ::kill(server.pid, SIGKILL);
        ::waitpid(server.pid, nullptr, 0);
        std::exit(1);
    }
    ::close(ready[0]);
    return server;
}

// Can be called more than once; after the first call pid is -1.
void stopServer(Server& server)
{
    if (server.pid <= 0)
        return;
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    // Marks the child as reaped so that a later call returns at once.
    server.pid = -1;
}

// ---- measuring ------------------------------------------------------------------------------

double cpuSeconds()
{
    // Counts only this process's user and system time, not that of the server child.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

double maxRssMiB()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // For example, 358400 KiB becomes 350 MiB.
    return static_cast<double>(u.ru_maxrss) / 1024.0; // KiB on Linux
}

// A "VmXxx:" figure of /proc/self/status in MiB, -1 when missing.
double procStatusMiB(const char* field)
{
    // A line such as "VmHWM:   12345 kB" is parsed by strtod, which skips the spaces and stops at
    // " kB", giving 12345 / 1024 ≈ 12.1 MiB.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    }
    return -1;
}

// Ticks every millisecond on the user-interface thread; a long gap between two ticks is a
// time the thread did not get back to its event loop.
class StallProbe {
public:
    // Shares main's clock, so gap times can be set against startNs.
    explicit StallProbe(const QElapsedTimer& clock) : clock_(clock)
    {
        // A precise 1 ms timer; a coarse timer would add its own slack to every gap.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
                         [this] { tick(clock_.nsecsElapsed()); });
    }

    // Resets last_ so that time spent before start does not show up as the first gap.
    void start()
    {
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }

    // The gap up to now counts too: now is when the thread got to the caller.
    void stop(qint64 now)
    {
        // Only the first stop counts, whether it comes from the notice hook or from the timeout
        // path.
        if (!timer_.isActive())
            return;
        tick(now);
        timer_.stop();
    }

    // The public figures, read by main once the probe has been stopped.
    qint64 ticks = 0;
    qint64 longestNs = 0;
    qint64 longestAtNs = 0; // when the longest gap began
    qint64 over20 = 0;
    struct Stall {
        qint64 atNs;
        qint64 gapNs;
    };
    std::vector<Stall> stalls; // the first gaps over 20 ms

private:
    // For example, last_ at 100 ms and now at 135 ms give a 35 ms gap. That counts in over20 and
    // is recorded as {100 ms, 35 ms}.
    void tick(qint64 now)
    {
        const qint64 gap = now - last_;
        if (gap > longestNs) {
            longestNs = gap;
            longestAtNs = last_;
        }
        if (gap > 20'000'000) {
            ++over20;
            // Only the first 32 long gaps are kept; over20 goes on counting, and main prints "
            // ..." when some were not kept.
            if (stalls.size() < 32)
                stalls.push_back({last_, gap});
        }
        ++ticks;
        last_ = now;
    }

    const QElapsedTimer& clock_;
    QTimer timer_;
    qint64 last_ = 0;
};

// Runs the event loop until done() holds or the time is up; true when done() holds.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // Checked before any loop starts, so a condition that already holds costs no event loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    // done() is checked every 5 ms. The run's time comes from the hook's timestamp, so this delay
    // does not enter it.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The timeout only quits the loop; the final done() call decides the result.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    // Checked again, so a condition met just as time runs out still counts as done.
    return done();
}

// Runs the event loop for a while with nothing of ours on it.
void idleFor(std::chrono::milliseconds wall)
{
    // Only events and timers already queued, such as the window's own, run during this wait.
    QEventLoop loop;
    QTimer::singleShot(wall, &loop, &QEventLoop::quit);
    loop.exec();
}

// Marks a figure as meeting its goal or not.
const char* met(bool ok)
{
    return ok ? "yes" : "NO";
}

} // namespace

int main(int argc, char** argv)
{
    // Options are parsed before anything is started, so a bad argument exits with nothing to clean
    // up.
    const Options o = parseOptions(argc, argv);
    // Before QApplication or anything else that may start a thread.
    Server server = startServer(o);
    // As the tool's own start-up does.
    quarrix::keepLargeBlocksMapped();

    // Runs offscreen only when neither DISPLAY nor QT_QPA_PLATFORM is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Every nanosecond figure below is read from this one clock.
    QElapsedTimer clock;
    clock.start();
    StallProbe probe(clock);
    // One dialog the window would have shown, captured by the hook instead.
    struct Notice {
        Dialogs::Kind kind;
        QString title;
        QString text;
    };
    std::vector<Notice> notices;
    qint64 noticeAtNs = 0;
    // The first notice stamps the end of the run and stops the probe at that moment. Later notices
    // are only recorded, and oneNotice then fails.
    Dialogs::setHook([&](Dialogs::Kind kind, const QString& title, const QString& text) {
        notices.push_back({kind, title, text});
        if (notices.size() == 1) {
            noticeAtNs = clock.nsecsElapsed();
            probe.stop(noticeAtNs);
        }
    });

    // Held by a pointer so the window can be destroyed before app at the end.
    auto form = std::make_unique<TForm1>();
    form->show();
    auto* sitesBox = form->findChild<QPlainTextEdit*>(QStringLiteral("sMemo1"));
    auto* resultsBox = form->findChild<QPlainTextEdit*>(QStringLiteral("sMemo2"));
    auto* startButton = form->findChild<QPushButton*>(QStringLiteral("sBitBtn2"));
    auto* stopButton = form->findChild<QPushButton*>(QStringLiteral("sBitBtn3"));
    auto* grabLabel = form->findChild<QLabel*>(QStringLiteral("Label4"));
    // Each control is looked up by object name; a missing one ends the bench before the run
    // starts.
    if (!sitesBox || !resultsBox || !startButton || !stopButton || !grabLabel) {
        std::fputs("quarrix-window-bench: a control of the window is missing\n", stderr);
        stopServer(server);
        return 1;
    }
    LineList sites(sitesBox);
    LineList results(resultsBox);

    // The box starts with the default sites, which are never fetched here: only our pages.
    QString urls;
    for (int i = 0; i < o.pages; ++i)
        urls += QStringLiteral("http://127.0.0.1:%1%2\r\n")
                    .arg(server.port)
                    .arg(QString::fromStdString(pagePath(i)));
    sites.replaceAll(urls);
    // Confirms the box holds exactly the page lines and the results box is empty before timing
    // starts.
    if (sites.count() != o.pages || results.count() != 0) {
        std::fputs("quarrix-window-bench: the lists are not as set\n", stderr);
        stopServer(server);
        return 1;
    }
    // Lets the window show and paint first, so that work is not charged to the run.
    idleFor(300ms); // shown and painted before the run
    const double hwmBeforeMiB = procStatusMiB("VmHWM:");

    // Taken before the probe starts and before the click, so the run's time includes the click
    // handler.
    const qint64 startNs = clock.nsecsElapsed();
    probe.start();
    startButton->click();
    // Any notice ends the wait; what kind of notice it was is checked later.
    const bool finished =
        runUntil([&] { return !notices.empty(); }, std::chrono::seconds(o.timeoutS));
    // The timeout path presses Stop, waits up to 10 s for the worker, and exits with status 1.
    if (!finished) {
        probe.stop(clock.nsecsElapsed());
        stopButton->click();
        runUntil([&] { return !form->harvestAlive(); }, 10s);
        std::fprintf(stderr,
                     "quarrix-window-bench: no run-finished notice within %d s (%d finds)\n",
                     o.timeoutS, results.count());
        stopServer(server);
        if (form->harvestAlive())
            std::_Exit(1); // a worker still running ends with the process
        return 1;
    }
    // From the Start click to the hook's timestamp for the first notice.
    const double totalS = static_cast<double>(noticeAtNs - startNs) / 1e9;
    // The notice can come before the worker's thread has ended; the result of this wait counts in
    // ok.
    const bool ended = runUntil([&] { return !form->harvestAlive(); }, 10s);
    // Memory is read before the idle wait and before the expected text is built.
    const double maxRss = maxRssMiB();
    const double hwm = procStatusMiB("VmHWM:");
    const double rssAfter = procStatusMiB("VmRSS:");
    stopServer(server);

    // The counter follows the box on its timer.
    const QString expectedCount = QString::number(o.finds);
    // Waits up to 2 s for the counter label to catch up with the final count.
    runUntil([&] { return grabLabel->text() == expectedCount; }, 2s);

    // A value of -1 means idle was not measured; it is printed as "-" and written as null in the
    // JSON.
    double idlePct = -1;
    double idleWallS = 0;
    if (o.idleS > 0) {
        const double cpu0 = cpuSeconds();
        const qint64 wall0 = clock.nsecsElapsed();
        idleFor(std::chrono::seconds(o.idleS));
        idleWallS = static_cast<double>(clock.nsecsElapsed() - wall0) / 1e9;
        // For example, 0.02 CPU seconds over 10 wall seconds gives 0.2 %.
        idlePct = (cpuSeconds() - cpu0) / idleWallS * 100.0;
    }

    // Checked after the measurements: the expected text would count in the peak otherwise.
    const int inBox = results.count();
    // About 20 bytes per find: an address, a port and CR LF.
    std::string expected;
    expected.reserve(static_cast<std::size_t>(o.finds) * 20);
    for (int i = 0; i < o.pages; ++i)
        PageMaker(seedOfPage(i)).page(findsOnPage(o, i), &expected);
    // Compares the whole box with the finds of pages 0 to pages-1 joined in that order, each
    // ending in CR LF.
    const bool sameText = results.text().toStdString() == expected;
    // Exactly one notice, of the Information kind, with the text "FINISHED!".
    const bool oneNotice = notices.size() == 1 && notices[0].kind == Dialogs::Kind::Information &&
                           notices[0].text == QStringLiteral("FINISHED!");
    // Collects every check; the goals on time, stall, memory and idle do not count in it.
    const bool ok =
        ended && inBox == o.finds && sameText && oneNotice && grabLabel->text() == expectedCount;

    const double stallMs = static_cast<double>(probe.longestNs) / 1e6;
    // The larger of the two peak readings is the one set against the goal.
    const double peak = std::max(maxRss, hwm);
    // Overwritten only when idle was measured.
    char idleText[32] = "not measured";
    if (idlePct >= 0)
        std::snprintf(idleText, sizeof idleText, "%.2f %% in %.0f s", idlePct, idleWallS);

    std::printf("platform %s, %d finds on %d pages from 127.0.0.1\n",
                qPrintable(QGuiApplication::platformName()), o.finds, o.pages);
    std::printf("| %-44s | %-16s | %-9s | %-4s |\n", "figure", "seen", "goal", "met");
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(18, '-').c_str(),
                std::string(11, '-').c_str(), std::string(6, '-').c_str());
    char seen[64];
    std::snprintf(seen, sizeof seen, "%.3f s", totalS);
    // The printed goal strings repeat the constants at the top of the namespace.
    std::printf("| %-44s | %16s | %-9s | %-4s |\n", "Start to run-finished notice", seen, "< 8 s",
                met(totalS < kGoalTotalS));
    std::snprintf(seen, sizeof seen, "%.1f ms", stallMs);
    std::printf("| %-44s | %16s | %-9s | %-4s |\n", "longest UI-thread stall (1 ms probe)", seen,
                "<= 20 ms", met(stallMs <= kGoalStallMs));
    std::snprintf(seen, sizeof seen, "%.0f / %.0f MiB", maxRss, hwm);
    std::printf("| %-44s | %16s | %-9s | %-4s |\n", "peak memory, ru_maxrss / VmHWM", seen,
                "< 350 MiB", met(peak < kGoalPeakMiB));
    std::printf("| %-44s | %16s | %-9s | %-4s |\n", "idle CPU afterwards, of one core", idleText,
                "< 0.5 %", idlePct < 0 ? "-" : met(idlePct < kGoalIdlePct));
    // The stall position is measured from startNs, the moment just before Start was clicked.
    std::printf("finds/s %.0f; probe %lld ticks, %lld gaps over 20 ms, longest at %.3f s into "
                "the run\n",
                o.finds / totalS, static_cast<long long>(probe.ticks),
                static_cast<long long>(probe.over20),
                static_cast<double>(probe.longestAtNs - startNs) / 1e9);
    if (!probe.stalls.empty()) {
        std::printf("gaps over 20 ms (s into the run: ms):");
        for (const auto& stall : probe.stalls)
            std::printf(" %.2f: %.0f", static_cast<double>(stall.atNs - startNs) / 1e9,
                        static_cast<double>(stall.gapNs) / 1e6);
        // Adds " ..." when more long gaps were counted than were recorded.
        std::printf("%s\n", probe.over20 > static_cast<qint64>(probe.stalls.size()) ? " ..." : "");
    }
    std::printf("memory: VmHWM %.0f MiB before Start, VmRSS %.0f MiB after the run\n", hwmBeforeMiB,
                rssAfter);
    std::printf("finds in the box %d of %d expected, text as expected: %s, counter %s, "
                "notices %zu: %s\n",
                inBox, o.finds, sameText ? "yes" : "NO", qPrintable(grabLabel->text()),
                notices.size(), ok ? "ok" : "FAILED");

    if (!o.json.empty()) {
        // Appends one object per line, so repeated runs build up in the same file. Nothing is
        // written if the file cannot be opened.
        if (std::FILE* out = std::fopen(o.json.c_str(), "a")) {
            std::fprintf(out,
                         "{\"finds\": %d, \"in_box\": %d, \"ok\": %s, \"total_s\": %.4f, "
                         "\"stall_ms\": %.3f, \"over20\": %lld, \"maxrss_mib\": %.1f, "
                         "\"hwm_mib\": %.1f, \"idle_s\": %.2f, \"idle_pct\": %s}\n",
                         o.finds, inBox, ok ? "true" : "false", totalS, stallMs,
                         static_cast<long long>(probe.over20), maxRss, hwm, idleWallS,
                         idlePct < 0 ? "null" : QByteArray::number(idlePct, 'f', 3).constData());
            std::fclose(out);
        }
    }

    // The hook refers to notices, clock and probe by reference; clearing it keeps dialogs raised
    // while the window is torn down from reaching it.
    Dialogs::setHook({});
    // The window goes while app still exists.
    form.reset();
    return ok ? 0 : 1;
}
