// quarrix-harvest over a sources file, run as a user would run it, on 127.0.0.1: typed lists and
// their formats, the protocol they carry to the output and the check, each source's yield in the
// report, and the cache of a repeat run.
#include "tests/support/HarvestBinary.h"
#include "tests/support/JudgeProcess.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestProxy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quarrix::test::JudgeProcess;
using quarrix::test::Outcome;
using quarrix::test::ScriptedServer;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;

namespace {

class SourcesCommand : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), name, bytes);
    }
    QByteArray read(const QString& name) const
    {
        return quarrix::test::readFile(QDir(dir.path()), name);
    }
    Outcome run(const QStringList& args) { return quarrix::test::runHarvest(args); }
    // The report's rows without their milliseconds, which vary.
    QList<QByteArray> reportRows(const QString& name) const
    {
        QList<QByteArray> rows = read(name).split('\n');
        for (QByteArray& row : rows) {
            QList<QByteArray> fields = row.split('\t');
            if (fields.size() == 10)
                fields.removeAt(6);
            row = fields.join('\t');
        }
        return rows;
    }

    QTemporaryDir dir;
};

TEST_F(SourcesCommand, TypedSourcesAndTheirFormatsGiveFindsWithTheirProtocol)
{
    ScriptedServer server;
    server.route("/s5.txt", {ScriptedServer::ok("192.0.2.4:1080\r\n198.51.100.8:1081\r\n")});
    server.route(
        "/api",
        {ScriptedServer::ok(
            R"({"data":[{"ip":"203.0.113.9","port":3128},{"ip":"198.51.100.4","port":"80"}]})",
            "Content-Type: application/json\r\n")});
    server.route("/sub", {ScriptedServer::ok(QByteArray("192.0.2.10:8080\n").toBase64())});
    server.route("/page", {ScriptedServer::ok("<td>11.0.0.1</td><td>81</td>")});
    const QByteArray base = server.url().toUtf8().chopped(1);
    const QString sources =
        file("sources.txt", "# typed lists\n"
                            "socks5 text " +
                                base + "/s5.txt\n\n" + "json:data[].ip+data[].port " + base +
                                "/api\n"
                                "https base64 " +
                                base + "/sub\n" + base + "/page\n");
    const QByteArray url =
        "socks5://192.0.2.4:1080\nsocks5://198.51.100.8:1081\nhttp://203.0.113.9:3128\n"
        "http://198.51.100.4:80\nhttps://192.0.2.10:8080\n";
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const Outcome o = run({"--sources", sources, "--format", "url", "--jobs", jobs, "-q"});
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
        EXPECT_EQ(o.out, url);
    }
    const Outcome csv = run({"--sources", sources, "--format", "csv", "--match", "cells", "-q"});
    EXPECT_EQ(csv.out, "proxy,ip,port,source,protocol\n"
                       "192.0.2.4:1080,192.0.2.4,1080," +
                           base + "/s5.txt,socks5\n" + "198.51.100.8:1081,198.51.100.8,1081," +
                           base + "/s5.txt,socks5\n" + "203.0.113.9:3128,203.0.113.9,3128," + base +
                           "/api,\n" + "198.51.100.4:80,198.51.100.4,80," + base + "/api,\n" +
                           "192.0.2.10:8080,192.0.2.10,8080," + base + "/sub,https\n" +
                           "11.0.0.1:81,11.0.0.1,81," + base + "/page,\n");
    const Outcome json = run({"--sources", sources, "--format", "json", "-q"});
    EXPECT_TRUE(json.out.startsWith(R"({"proxy":"192.0.2.4:1080","ip":"192.0.2.4","port":1080,)"
                                    R"("source":")" +
                                    base + R"(/s5.txt","protocol":"socks5"})" + "\n"))
        << json.out.toStdString();
    EXPECT_TRUE(json.out.contains(R"("source":")" + base + R"(/api","protocol":null})"));
    // A sites file prints as it always has: no protocol column.
    const Outcome sites = run({"--format", "csv", file("sites.txt", base + "/s5.txt\n")});
    EXPECT_EQ(sites.out.left(sites.out.indexOf('\n')), "proxy,ip,port,source");
}

TEST_F(SourcesCommand, ABodyThatIsNotItsFormatFailsItsLineWithTheReason)
{
    ScriptedServer server;
    server.route("/list", {ScriptedServer::ok("192.0.2.4:80\n")});
    server.route("/empty", {ScriptedServer::ok(R"({"items":[]})")});
    const QByteArray base = server.url().toUtf8().chopped(1);
    const QString sources = file("sources.txt", "json:data[].ip+data[].port " + base +
                                                    "/list\n"
                                                    "base64 " +
                                                    base + "/list\njson:data[].proxy " + base +
                                                    "/empty\n" + base + "/list\n");
    const Outcome o = run({"--sources", sources, "--report", dir.filePath("r.tsv"), "-q"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "192.0.2.4:80\n") << "only the line that is a list";
    const QList<QByteArray> rows = reportRows("r.tsv");
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[1], "1\t" + base +
                           "/list\tfailed\tjson: not JSON: illegal value at byte 1\t13\t0\t0\t\t");
    EXPECT_EQ(rows[2],
              "2\t" + base + "/list\tfailed\tbase64: the body is not base64\t13\t0\t0\t\t");
    EXPECT_EQ(rows[3],
              "3\t" + base +
                  "/empty\tfailed\tjson:data[].proxy: no \"data\" in the page\t12\t0\t0\t\t");
    EXPECT_EQ(rows[4], "4\t" + base + "/list\tok\t200\t13\t1\t1\t\t");
}

TEST_F(SourcesCommand, ASourcesLineThatCannotBeReadEndsTheRunByItsNumber)
{
    const QString sources = file("sources.txt", "# one\nhttp text http://127.0.0.1:1/a\n"
                                                "http xml http://127.0.0.1:1/b\n");
    const Outcome o = run({"--sources", sources});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "quarrix-harvest: " + sources.toUtf8() +
                         ":3: unknown word 'xml' (http, https, socks4, socks5, text, html, base64 "
                         "or json:PATH)\n");
    const Outcome missing = run({"--sources", dir.filePath("none.txt")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.contains("none.txt")) << missing.err.toStdString();
    const Outcome both = run({"--sources", sources, dir.filePath("sites.txt")});
    EXPECT_EQ(both.status, 2);
    EXPECT_TRUE(both.err.startsWith("quarrix-harvest: extra operand")) << both.err.toStdString();
}

TEST_F(SourcesCommand, ATypedFindIsCheckedWithItsProtocolFirstAndTheReportCountsEachSourcesYield)
{
    JudgeProcess judge;
    ASSERT_FALSE(judge.url().isEmpty());
    TestProxy socks(Kind::Socks5);
    TestProxy elite(Kind::Elite);
    ScriptedServer server;
    server.route("/s5", {ScriptedServer::ok(socks.address() + "\n" + socks.address() + "\n")});
    server.route("/http", {ScriptedServer::ok(elite.address() + "\n" + socks.address() + "\n")});
    server.route("/any", {ScriptedServer::ok(elite.address() + "\n127.0.0.1:1\n")});
    const QByteArray base = server.url().toUtf8().chopped(1);
    const QString sources = file("sources.txt", "socks5 text " + base + "/s5\nhttp " + base +
                                                    "/http\n" + base + "/any\n");
    const QString pool = dir.filePath("pool.sqlite");
    const QStringList check = {"--sources",
                               sources,
                               "--check",
                               "--judge",
                               judge.url(),
                               "--check-private",
                               "--check-timeout",
                               "3",
                               "-q",
                               "--format",
                               "url",
                               "--pool",
                               pool};

    const Outcome first = run(check + QStringList{"--check-report", dir.filePath("c.tsv"),
                                                  "--report", dir.filePath("r.tsv")});
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    // The SOCKS5 find, said to be socks5 and http, is tried with both: live through one.
    EXPECT_EQ(first.out, "socks5://" + socks.address() + "\nhttp://" + elite.address() + "\n");
    const QByteArray attempts = read("c.tsv");
    EXPECT_TRUE(attempts.contains(socks.address() + "\tsocks5\tlive"));
    EXPECT_TRUE(attempts.contains(socks.address() + "\thttp\tdead"));
    EXPECT_FALSE(attempts.contains(elite.address() + "\tsocks5")) << "said http, tried http";
    EXPECT_TRUE(attempts.contains("127.0.0.1:1\thttp\tdead")) << "unsaid: --protocols' default";
    const QList<QByteArray> rows = reportRows("r.tsv");
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], "line\taddress\tresult\tstatus\tbytes\tfinds\tdistinct\tnew\tlive");
    // Finds, distinct, new (not in the pool before the run, whichever source found them first),
    // live.
    EXPECT_TRUE(rows[1].endsWith(
        "\tok\t200\t" + QByteArray::number(2 * socks.address().size() + 2) + "\t2\t1\t1\t1"))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[2].endsWith("\t2\t2\t2\t2")) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].endsWith("\t2\t2\t2\t1")) << rows[3].toStdString();

    // The same sources again: nothing is new to the pool now. --protocols names the others.
    const Outcome again =
        run(check + QStringList{"--protocols", "socks4", "--check-report", dir.filePath("c2.tsv"),
                                "--report", dir.filePath("r2.tsv")});
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    const QList<QByteArray> rows2 = reportRows("r2.tsv");
    ASSERT_EQ(rows2.size(), 5);
    EXPECT_TRUE(rows2[1].endsWith("\t2\t1\t0\t1")) << rows2[1].toStdString();
    EXPECT_TRUE(rows2[3].endsWith("\t2\t2\t0\t1")) << rows2[3].toStdString();
    const QByteArray attempts2 = read("c2.tsv");
    EXPECT_TRUE(attempts2.contains(elite.address() + "\thttp\tlive"));
    EXPECT_TRUE(attempts2.contains(elite.address() + "\tsocks4\tdead"));
    EXPECT_TRUE(attempts2.contains("127.0.0.1:1\tsocks4\tdead"));
    EXPECT_FALSE(attempts2.contains("127.0.0.1:1\thttp")) << "unsaid: --protocols only";
}

TEST_F(SourcesCommand, ARepeatRunWithTheCacheReusesAnUnchangedList)
{
    ScriptedServer server;
    server.page("192.0.2.4:80\n198.51.100.8:81\n", "ETag: \"v1\"\r\n");
    server.reply("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n");
    server.page("203.0.113.9:99\n", "ETag: \"v2\"\r\n");
    const QByteArray base = server.url().toUtf8().chopped(1);
    const QString sources = file("sources.txt", "socks4 text " + base + "/l.txt\n");
    const QString cache = dir.filePath("cache");
    const QStringList args = {"--sources", sources, "--cache", cache,
                              "--format",  "url",   "-q",      "--report"};
    const Outcome first = run(args + QStringList{dir.filePath("r1.tsv")});
    const Outcome second = run(args + QStringList{dir.filePath("r2.tsv")});
    const Outcome third = run(args + QStringList{dir.filePath("r3.tsv")});
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, "socks4://192.0.2.4:80\nsocks4://198.51.100.8:81\n");
    EXPECT_EQ(second.out, first.out) << "the kept body's finds";
    EXPECT_EQ(third.out, "socks4://203.0.113.9:99\n") << "a changed list is read anew";
    EXPECT_EQ(reportRows("r1.tsv").value(1), "1\t" + base + "/l.txt\tok\t200\t29\t2\t2\t\t");
    EXPECT_EQ(reportRows("r2.tsv").value(1), "1\t" + base + "/l.txt\tcached\t304\t29\t2\t2\t\t");
    EXPECT_EQ(reportRows("r3.tsv").value(1), "1\t" + base + "/l.txt\tok\t200\t15\t1\t1\t\t");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_FALSE(requests[0].raw.contains("If-None-Match"));
    EXPECT_TRUE(requests[1].raw.contains("\r\nIf-None-Match: \"v1\"\r\n"));
    EXPECT_TRUE(requests[2].raw.contains("\r\nIf-None-Match: \"v1\"\r\n"));

    const Outcome unmade = run({"--sources", sources, "--cache", sources + "/cache"});
    EXPECT_EQ(unmade.status, 2);
    EXPECT_EQ(unmade.err, "quarrix-harvest: " + sources.toUtf8() + "/cache: Not a directory\n");
    const Outcome bound = run({"--sources", sources, "--cache-max-mb", "5"});
    EXPECT_EQ(bound.status, 2);
    EXPECT_TRUE(bound.err.startsWith("quarrix-harvest: option '--cache-max-mb' goes with --cache"))
        << bound.err.toStdString();
}

} // namespace
