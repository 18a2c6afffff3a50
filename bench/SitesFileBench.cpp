// A large sites file: a million lines (about 32 MB) opened in the window through the real
// Open button, and read as the command line reads it. Prints the time, how long the
// user-interface thread was blocked, and the peak memory against the file's size. One
// measurement a process, so that the peak is its own.
//
//   quarrix-sites-bench make FILE [LINES]    write a sites file
//   quarrix-sites-bench window FILE          Open it in the window
//   quarrix-sites-bench cli FILE             read it as quarrix-harvest does
#include "lists/ListFile.h"
#include "lists/MemoryLineList.h"
#include "ui/Application.h"
#include "ui/FileDialog.h"
#include "ui/LineList.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace quarrix;

namespace {

double procStatusMiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    return 0;
}

double fileMiB(const char* path)
{
    QFile f(QString::fromLocal8Bit(path));
    return static_cast<double>(f.size()) / (1024.0 * 1024.0);
}

int make(const char* path, int lines)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return 1;
    for (int i = 0; i < lines; ++i)
        std::fprintf(f, "http://127.0.0.1/list/p%07d\n", i);
    return std::fclose(f) == 0 ? 0 : 1;
}

int cli(const char* path)
{
    QElapsedTimer clock;
    clock.start();
    MemoryLineList sites;
    sites.replaceAll(readSitesFile(QString::fromLocal8Bit(path)));
    const qint64 ms = clock.elapsed();
    std::printf("{\"kind\": \"cli\", \"lines\": %d, \"ms\": %lld, \"blocked_ms\": null, "
                "\"peak_mib\": %.1f, \"file_mib\": %.1f}\n",
                sites.count(), static_cast<long long>(ms), procStatusMiB("VmHWM:"), fileMiB(path));
    return 0;
}

int window(int argc, char** argv, const char* path)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    keepLargeBlocksMapped(); // as the program's start-up does
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
    FileDialog::setHook(
        [path](FileDialog::Mode, const QString&) { return QString::fromLocal8Bit(path); });
    auto* open = form.findChild<QPushButton*>(QStringLiteral("sBitBtn1"));
    auto* counter = form.findChild<QLabel*>(QStringLiteral("Label9"));
    QElapsedTimer clock;
    clock.start();
    // The handler runs on this thread from start to end: all of it is time the window is
    // blocked.
    QTest::mouseClick(open, Qt::LeftButton);
    const qint64 blocked = clock.elapsed();
    const LineList sites(form.findChild<QPlainTextEdit*>(QStringLiteral("sMemo1")));
    const bool shown =
        QTest::qWaitFor([&] { return counter->text() == QString::number(sites.count()); }, 60000);
    const qint64 ms = clock.elapsed();
    std::printf("{\"kind\": \"window\", \"lines\": %d, \"ms\": %lld, \"blocked_ms\": %lld, "
                "\"peak_mib\": %.1f, \"file_mib\": %.1f, \"counter_shown\": %s}\n",
                sites.count(), static_cast<long long>(ms), static_cast<long long>(blocked),
                procStatusMiB("VmHWM:"), fileMiB(path), shown ? "true" : "false");
    return shown ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1000000);
    if (argc == 3 && std::strcmp(argv[1], "cli") == 0)
        return cli(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "window") == 0)
        return window(argc, argv, argv[2]);
    std::fputs("usage: quarrix-sites-bench make FILE [LINES] | window FILE | cli FILE\n", stderr);
    return 2;
}
