// quarrix-harvest SITES_FILE, run as a user would run it, against a scripted server.
#include "tests/support/HarvestBinary.h"
#include "tests/support/OnTerminal.h"
#include "tests/support/ScriptedServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

using quarrix::test::Outcome;
using quarrix::test::outcomeOf;
using quarrix::test::ScriptedServer;

namespace {

// Each test gets a fresh temporary folder; sitesFile writes sites.txt into it and returns its
// path.
class HarvestCommand : public ::testing::Test {
protected:
    QString sitesFile(const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), "sites.txt", bytes);
    }
    QTemporaryDir dir;
};

TEST_F(HarvestCommand, PrintsEveryFindInOrder)
{
    ScriptedServer server;
    // The three replies answer the three lines in turn: the first page answers /a, the 503 answers
    // /b, and the last page answers /c.
    server.page("<td>1.1.1.1:80</td> 1.1.1.1:80", "Content-Type: text/html\r\n");
    server.reply("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
    server.page("2.2.2.2:3128\r\n");
    // The sites start with a UTF-8 byte order mark, and the first line ends in CR LF; neither
    // spoils the address. The line /c resolves against /b.
    const QByteArray sites =
        "\xEF\xBB\xBF" + server.url("/a").toUtf8() + "\r\n" + server.url("/b").toUtf8() + "\n/c\n";
    QProcess harvest;
    harvest.start(quarrix::test::harvestBinary(), {sitesFile(sites)});
    const Outcome o = outcomeOf(harvest, 30000);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "1.1.1.1:80\n1.1.1.1:80\n2.2.2.2:3128\n");
    EXPECT_EQ(o.err, "") << "no progress without a terminal";
    // All three lines are fetched, including the one after the failure.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HarvestCommand, MatchUniqueAndFormatGoWithAHarvest)
{
    // The source of a find is the address fetched, a relative line resolved.
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        ScriptedServer server;
        server.page("<tr><td>1.1.1.1</td><td>80</td></tr> 2.2.2.2:8080 1.1.1.1:80");
        server.page(R"({"ip":"3.3.3.3","port":"3128"} 01.1.1.1:080)");
        QProcess harvest;
        harvest.start(quarrix::test::harvestBinary(),
                      {"--match=cells", "--unique", "--format", format,
                       sitesFile((server.url("/list/a.html") + "\nb.html?x=1,2\n").toUtf8())});
        const Outcome o = outcomeOf(harvest, 30000);
        EXPECT_EQ(o.status, 0);
        const QByteArray a = server.url("/list/a.html").toUtf8();
        const QByteArray b = server.url("/list/b.html?x=1,2").toUtf8();
        // In CSV only b's source is quoted, because its query holds a comma.
        const QByteArray expected =
            QByteArray(format) == "json"
                ? R"({"proxy":"1.1.1.1:80","ip":"1.1.1.1","port":80,"source":")" + a + "\"}\n" +
                      R"({"proxy":"2.2.2.2:8080","ip":"2.2.2.2","port":8080,"source":")" + a +
                      "\"}\n" + R"({"proxy":"3.3.3.3:3128","ip":"3.3.3.3","port":3128,"source":")" +
                      b + "\"}\n"
                : "proxy,ip,port,source\n1.1.1.1:80,1.1.1.1,80," + a +
                      "\n2.2.2.2:8080,2.2.2.2,8080," + a + "\n3.3.3.3:3128,3.3.3.3,3128,\"" + b +
                      "\"\n";
        EXPECT_EQ(o.out, expected);
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

TEST_F(HarvestCommand, ProgressOnATerminalShowsTheAddressFetched)
{
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "no option");
        ScriptedServer server;
        server.page("1.1.1.1:1");
        server.page("2.2.2.2:2 3.3.3.3:3");
        server.page("none here");
        server.reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        // The blank second line resolves to the folder of the line before it, /dir/. Then
        // other.html?q=1 resolves to /dir/other.html?q=1.
        const QString sites = server.url("/dir/page") + "\n\nother.html?q=1\n/gone\n";
        QStringList args{sitesFile(sites.toUtf8())};
        if (quiet)
            args.prepend("-q");

        QProcess harvest;
        const QByteArray progress =
            quarrix::test::runWithErrorsOnTerminal(harvest, quarrix::test::harvestBinary(), args);

        EXPECT_EQ(harvest.exitCode(), 0);
        const QByteArray base = server.url().toUtf8().chopped(1);
        // With one job, each line gets its own progress line: "[done/total]", the address, then "1
        // find" in the singular, "N finds" otherwise, or the reason for the failure.
        const QByteArray expected = "[1/4] " + base + "/dir/page 1 find\n" + //
                                    "[2/4] " + base + "/dir/ 2 finds\n" +    //
                                    "[3/4] " + base + "/dir/other.html?q=1 0 finds\n" + "[4/4] " +
                                    base + "/gone failed: status 404\n";
        // -q silences the progress only; the standard output below is the same either way.
        EXPECT_EQ(progress, quiet ? QByteArray() : expected);
        EXPECT_EQ(harvest.readAllStandardOutput(), "1.1.1.1:1\n2.2.2.2:2\n3.3.3.3:3\n");
    }
}

TEST_F(HarvestCommand, ReadsTheSitesFromStandardInput)
{
    ScriptedServer server;
    server.page("9.9.9.9:9");
    QProcess harvest;
    // "-" makes the run read its sites from standard input.
    harvest.start(quarrix::test::harvestBinary(), {"--quiet", "-"});
    harvest.write(server.url("/x").toUtf8());
    // Closing the write channel ends the input. The one line has no newline and is still fetched.
    harvest.closeWriteChannel();
    const Outcome o = outcomeOf(harvest, 30000);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "9.9.9.9:9\n");
}

TEST_F(HarvestCommand, UnreadableSitesFile)
{
    const QString missing = dir.filePath("none.txt");
    QProcess harvest;
    harvest.start(quarrix::test::harvestBinary(), {missing});
    const Outcome o = outcomeOf(harvest, 30000);
    // An unreadable sites file ends the run with status 2, the path and the system's message, and
    // nothing on standard output.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "quarrix-harvest: " + missing.toUtf8() + ": No such file or directory\n");
    EXPECT_EQ(o.out, "");
}

TEST_F(HarvestCommand, SitesWithoutEndAreReadOnlyAsFarAsAListKeepsThem)
{
    // Zeros: nothing after a U+0000 is a line, so there is nothing to harvest.
    QProcess zeros;
    // /dev/zero never ends, yet the run ends with status 0 within the wait, having found no line
    // to fetch.
    zeros.start(quarrix::test::harvestBinary(), {"--quiet", "/dev/zero"});
    const Outcome z = outcomeOf(zeros, 30000);
    EXPECT_EQ(z.status, 0) << z.err.toStdString();
    EXPECT_EQ(z.out, "");

    // A folder: the read fails, and says so.
    QProcess folder;
    folder.start(quarrix::test::harvestBinary(), {dir.path()});
    const Outcome f = outcomeOf(folder, 30000);
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "quarrix-harvest: " + dir.path().toUtf8() + ": Is a directory\n");
}

TEST_F(HarvestCommand, FindsThatCannotBeWrittenFailTheRun)
{
    // A first page with finds, then lines that are not worth fetching once nothing can be
    // written, even when they have no finds to write.
    QByteArray many;
    for (int i = 0; i < 10000; ++i)
        many += "10.0." + QByteArray::number(i / 256) + "." + QByteArray::number(i % 256) + ":80 ";
    const struct {
        const char* name;
        QByteArray page;
    } cases[] = {
        {"one find", "1.1.1.1:1"},
        {"finds that fill the output buffer", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.page(c.page);
        server.page("none");
        server.page("2.2.2.2:2");
        QProcess harvest;
        // /dev/full refuses every write with "No space left on device", so writing the finds to
        // standard output fails.
        harvest.setStandardOutputFile("/dev/full");
        harvest.start(
            quarrix::test::harvestBinary(),
            {sitesFile(
                (server.url("/1") + "\n" + server.url("/2") + "\n" + server.url("/3")).toUtf8())});
        const Outcome o = outcomeOf(harvest, 30000);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "quarrix-harvest: standard output: No space left on device\n");
        // In both cases only the first line is fetched, because once writing has failed the run
        // stops before the next request.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(HarvestCommand, SignalsStopLikeStop)
{
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        ScriptedServer server;
        server.page("1.1.1.1:1");
        // The head promises 100 bytes and only nine follow, so the second line stays open until
        // the signal.
        server.reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n2.2.2.2:2",
                     ScriptedServer::Then::Stall);
        server.page("3.3.3.3:3");
        QProcess harvest;
        harvest.start(
            quarrix::test::harvestBinary(),
            {sitesFile(
                (server.url("/1") + "\n" + server.url("/2") + "\n" + server.url("/3")).toUtf8())});
        ASSERT_TRUE(harvest.waitForStarted());
        // Two requests, because without --jobs the third line is not fetched while the second is
        // still open.
        ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(20)));
        // The first page's finds are out while the second page stalls, as a pipe wants them.
        ASSERT_TRUE(harvest.waitForReadyRead(10000));
        EXPECT_EQ(harvest.readAllStandardOutput(), "1.1.1.1:1\n");
        EXPECT_EQ(harvest.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(harvest.processId()), signal);
        const Outcome o = outcomeOf(harvest, 10000);
        // The expected status is 128 plus the signal's number: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(o.status, status) << "ended by itself, with the signal's status";
        EXPECT_EQ(o.out, "") << "nothing more";
        // The third line is never requested after the signal.
        EXPECT_EQ(server.requests().size(), 2u) << "no further line";
    }
}

} // namespace
