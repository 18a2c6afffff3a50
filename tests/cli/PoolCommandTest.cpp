// The pool from the command line: a scan records its finds unchecked, a check records every
// outcome, a re-check checks what the pool holds and then forgets what failed long enough, an
// export prints the best first, the counts add up, the rotating proxy's uses change no
// verdict, and a pool that is missing is named without being made; run as a user would run it
// against the tool's own judge and proxies on 127.0.0.1.
#include "pool/ProxyPool.h"
#include "pool/Sqlite.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/HarvestBinary.h"
#include "tests/support/JudgeProcess.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServedProcess.h"
#include "tests/support/TestProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using quarrix::test::JudgeProcess;
using quarrix::test::Outcome;
using quarrix::test::ScriptedServer;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;

namespace {

class PoolCommand : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), name, bytes);
    }

    Outcome run(const QStringList& args) { return quarrix::test::runHarvest(args); }

    // The judge's options for a check of loopback finds.
    QStringList judged() const
    {
        return {"--judge", judge.url(), "--judge-key", judge.keyFile(), "--check-private"};
    }

    std::int64_t count(const char* sql)
    {
        quarrix::SqliteDatabase db(pool.toStdString(), true, 1000);
        return db.integer(sql);
    }

    QTemporaryDir dir;
    QString pool = dir.filePath("pool.db");
    JudgeProcess judge;
};

TEST_F(PoolCommand, AScanWithAPoolRecordsItsFindsAndPrintsAsWithout)
{
    const QString page = file("page.html", "<td>127.0.0.1:8080</td> 127.0.0.2:3128 999.1.1.1:80 "
                                           "127.0.0.1:8080\n");
    const Outcome plain = run({"--scan", page});
    const Outcome pooled = run({"--scan", page, "--pool", pool});
    EXPECT_EQ(pooled.status, 0) << pooled.err.data();
    EXPECT_EQ(pooled.err, "");
    EXPECT_EQ(pooled.out, plain.out);
    EXPECT_EQ(count("SELECT count(*) FROM finds"), 2) << "addresses only, each once";
    EXPECT_EQ(count("SELECT count(*) FROM entries"), 0) << "never checked";
    EXPECT_EQ(count("SELECT count(*) FROM sightings"), 2);

    const Outcome stats = run({"--pool-stats", "--pool", pool});
    EXPECT_EQ(stats.status, 0) << stats.err.data();
    EXPECT_TRUE(stats.out.startsWith("finds\t2\nnever checked\t2\nentries\t0\nlive now\t0\n"))
        << stats.out.data();
    EXPECT_TRUE(stats.out.contains("\n" + page.toUtf8() + "\t2\t2\t0\t0\n")) << stats.out.data();
    const Outcome exported = run({"--export", "--pool", pool});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out, "") << "an export lists checked entries";
}

TEST_F(PoolCommand, ARecheckChecksWhatThePoolHoldsAndAnExportPutsTheBestFirst)
{
    TestProxy elite(Kind::Elite);
    TestProxy socks(Kind::Socks5);
    TestProxy later(Kind::Elite);
    const QByteArray closed = quarrix::test::closedLoopbackPort();
    const QByteArray list = elite.address() + "\n" + socks.address() + "\n" + closed + "\n";
    const Outcome checked = run(QStringList{"--check-list", file("list.txt", list), "--protocols",
                                            "http,socks5", "--pool", pool} +
                                judged());
    ASSERT_EQ(checked.status, 0) << checked.err.data();
    EXPECT_EQ(count("SELECT count(*) FROM checks"), 6);
    // Found later and never checked.
    ASSERT_EQ(run({"--scan", file("page.txt", later.address() + "\n"), "--pool", pool}).status, 0);

    const Outcome limited =
        run(QStringList{"--recheck", "--pool", pool, "--recheck-limit", "1", "--format", "url"} +
            judged());
    EXPECT_EQ(limited.status, 0) << limited.err.data();
    EXPECT_EQ(limited.out, "http://" + later.address() + "\n") << "the never checked one first";
    EXPECT_EQ(count("SELECT count(*) FROM checks"), 7);

    const Outcome recheck =
        run(QStringList{"--recheck", "--pool", pool, "--format", "url"} + judged());
    EXPECT_EQ(recheck.status, 0) << recheck.err.data();
    // Each entry with its own protocol, printed in the order they were due: the live ones by
    // the age of their last check (the two of the first check in the same second, in either
    // order), then the dead ones.
    QList<QByteArray> lines = recheck.out.split('\n');
    ASSERT_EQ(lines.size(), 4) << recheck.out.data();
    EXPECT_EQ(lines[2], "http://" + later.address()) << "checked last, due last";
    lines.resize(2);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (QList<QByteArray>{"http://" + elite.address(), "socks5://" + socks.address()}));
    EXPECT_EQ(count("SELECT count(*) FROM checks"), 14) << "all seven entries again";

    const Outcome csv = run({"--export", "--pool", pool, "--format", "csv"});
    EXPECT_EQ(csv.status, 0) << csv.err.data();
    const QList<QByteArray> rows = csv.out.split('\n');
    ASSERT_EQ(rows.size(), 9) << csv.out.data(); // a header, seven entries, the last newline
    EXPECT_EQ(rows[0], "proxy,ip,port,protocol,first_seen,last_live,checks,uptime,median_ms,"
                       "anonymity,exit,country,asn,altered,sources");
    // The columns of a row; no field here holds a comma.
    const auto field = [&](int row, int column) { return rows[row].split(',').value(column); };
    const QByteArray listed = dir.filePath("list.txt").toUtf8();
    const QByteArray scanned = dir.filePath("page.txt").toUtf8();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(rows[i].toStdString());
        EXPECT_EQ(field(i, 6), "2") << "checks";
        EXPECT_EQ(field(i, 7), "1") << "live every time: uptime 1, first";
        EXPECT_EQ(field(i, 9), "elite");
        EXPECT_EQ(field(i, 10), "127.0.0.1") << "the exit";
        EXPECT_TRUE(field(i, 14) == listed || field(i, 14) == scanned) << "where it was found";
    }
    int closedRows = 0;
    for (int i = 4; i <= 7; ++i) {
        SCOPED_TRACE(rows[i].toStdString());
        EXPECT_EQ(field(i, 6), "2");
        EXPECT_EQ(field(i, 7), "0") << "never live";
        EXPECT_EQ(field(i, 8), "") << "no median";
        EXPECT_EQ(field(i, 9), "") << "no anonymity";
        closedRows += rows[i].startsWith(closed + ",") ? 1 : 0;
    }
    EXPECT_EQ(closedRows, 2) << "the closed port's two entries are among the last";

    const Outcome live = run({"--export", "--pool", pool, "--live", "--protocols", "socks5"});
    EXPECT_EQ(live.out, socks.address() + "\n");
    const Outcome json = run({"--export", "--pool", pool, "--live", "--format", "json", "--max-ms",
                              "60000", "--min-uptime", "1", "--seen-within", "3600"});
    EXPECT_EQ(json.out.count('\n'), 3) << json.out.data();
    EXPECT_TRUE(json.out.startsWith("{\"proxy\":\"127.0.0.1:")) << json.out.data();
    EXPECT_TRUE(json.out.contains("\"uptime\":1,\"median_ms\":")) << json.out.data();

    const Outcome stats = run({"--pool-stats", "--pool", pool});
    EXPECT_EQ(stats.status, 0) << stats.err.data();
    EXPECT_TRUE(stats.out.startsWith("finds\t4\nnever checked\t0\nentries\t7\nlive now\t3\n"))
        << stats.out.data();
    EXPECT_TRUE(stats.out.contains("\nprotocol\tentries\tlive now\nhttp\t4\t2\nsocks5\t3\t1\n"))
        << stats.out.data();
    EXPECT_TRUE(stats.out.contains("\nuptime\tentries\n0%\t4\n1-49%\t0\n50-89%\t0\n90-100%\t3\n"))
        << stats.out.data();
}

TEST_F(PoolCommand, AHarvestRecordsEverySightingOfItsPagesChecked)
{
    // Two pages of one server, fetched at once (in either order, so alike), each showing two
    // finds.
    ScriptedServer server;
    server.page("<td>127.0.0.1:8080</td> 127.0.0.2:3128");
    server.page("<td>127.0.0.1:8080</td> 127.0.0.2:3128");
    const QString sites =
        file("sites.txt", (server.url("/a") + "\n" + server.url("/b") + "\n").toUtf8());
    const Outcome o = run({"--jobs", "2", "--pool", pool, sites});
    EXPECT_EQ(o.status, 0) << o.err.data();
    EXPECT_EQ(o.out, "127.0.0.1:8080\n127.0.0.2:3128\n127.0.0.1:8080\n127.0.0.2:3128\n");
    EXPECT_EQ(count("SELECT count(*) FROM finds"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM sightings"), 4) << "each page's own";
    EXPECT_EQ(count("SELECT count(*) FROM sources"), 2);

    // A check of a scan records each file a find is in, not only the first.
    TestProxy elite(Kind::Elite);
    const QString a = file("a.txt", elite.address() + "\n");
    const QString b = file("b.txt", elite.address() + "\n");
    const Outcome checked = run(QStringList{"--scan", a, b, "--check", "--pool", pool} + judged());
    EXPECT_EQ(checked.status, 0) << checked.err.data();
    EXPECT_EQ(checked.out, elite.address() + "\n");
    const Outcome stats = run({"--pool-stats", "--pool", pool});
    EXPECT_TRUE(stats.out.contains("\n" + a.toUtf8() + "\t1\t0\t1\t1\n")) << stats.out.data();
    EXPECT_TRUE(stats.out.contains("\n" + b.toUtf8() + "\t1\t0\t1\t1\n")) << stats.out.data();
}

TEST_F(PoolCommand, ARecheckLimitCountsChecksAndCredentialsGoWhereTheyBelong)
{
    TestProxy guarded(Kind::HttpPassword);
    const QByteArray line = QByteArray(quarrix::test::kTestUser) + ":" +
                            quarrix::test::kTestPassword + "@" + guarded.address();
    const Outcome listed =
        run(QStringList{"--check-list", file("list.txt", line + "\n"), "--pool", pool} + judged());
    ASSERT_EQ(listed.status, 0) << listed.err.data();
    EXPECT_EQ(listed.out, line + "\n");
    // Found later, never checked: with two protocols it would make two checks.
    ASSERT_EQ(run({"--scan", file("page.txt", quarrix::test::closedLoopbackPort() + "\n"), "--pool",
                   pool})
                  .status,
              0);
    const Outcome limited = run(QStringList{"--recheck", "--pool", pool, "--recheck-limit", "1",
                                            "--protocols", "http,socks5"} +
                                judged());
    EXPECT_EQ(limited.status, 0) << limited.err.data();
    EXPECT_EQ(count("SELECT count(*) FROM checks"), 2) << "one check more, not two";

    const Outcome recheck =
        run(QStringList{"--recheck", "--pool", pool, "--format", "url"} + judged());
    EXPECT_EQ(recheck.status, 0) << recheck.err.data();
    const QByteArray url = "http://alice:s3cret%3Ax%40y@" + guarded.address() + "\n";
    EXPECT_EQ(recheck.out, url) << "the pool's credentials are sent, and shown";
    EXPECT_FALSE(recheck.err.contains("s3cret"));
    EXPECT_EQ(run({"--export", "--pool", pool, "--live", "--format", "url"}).out, url);
    EXPECT_EQ(run({"--export", "--pool", pool, "--live"}).out, line + "\n");

    const QString sorted = dir.filePath("sorted");
    const Outcome files = run({"--export", "--pool", pool, "--output-dir", sorted});
    EXPECT_EQ(files.status, 0) << files.err.data();
    QFile http(sorted + "/http.txt");
    ASSERT_TRUE(http.open(QIODevice::ReadOnly));
    EXPECT_EQ(http.readAll(), line + "\n") << "only those live at their last check";
}

TEST_F(PoolCommand, APoolThatIsMissingOrNoPoolIsNamedAndLeftAsItWas)
{
    const QString missing = dir.filePath("missing.db");
    const QString notes = file("notes.txt", "my notes\n");
    const QString empty = file("empty.db", "");
    // Private, as a pool must be, so that what they hold is what is refused.
    for (const QString& f : {notes, empty})
        ASSERT_TRUE(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner));
    const struct {
        QStringList args;
        QByteArray reason;
    } cases[] = {
        {{"--export", "--pool", missing}, missing.toUtf8() + ": No such file or directory"},
        {{"--pool-stats", "--pool", missing}, missing.toUtf8() + ": No such file or directory"},
        {QStringList{"--recheck", "--pool", missing} + judged(),
         missing.toUtf8() + ": No such file or directory"},
        {{"--export", "--pool", notes}, notes.toUtf8() + ": file is not a database"},
        {{"--scan", notes, "--pool", notes}, notes.toUtf8() + ": file is not a database"},
        {{"--pool-stats", "--pool", empty}, empty.toUtf8() + ": not a proxy pool: an empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "quarrix-harvest: " + c.reason + "\n");
    }
    EXPECT_FALSE(QFile::exists(missing)) << "a reader makes no pool";
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "my notes\n");
}

constexpr std::int64_t kDay = 86400;

TEST_F(PoolCommand, ARecheckKeepsALiveEntryCheckedLongAgoAndForgetsOnlyAfterItHasChecked)
{
    TestProxy elite(Kind::Elite);
    const QByteArray closed = quarrix::test::closedLoopbackPort();
    ASSERT_FALSE(closed.isEmpty());
    const std::int64_t now = quarrix::poolNow();
    {
        // Live at its last check, 20 days ago; and a closed port checked dead once, 16 days
        // ago: no failure of 15 days yet, until the re-check fails it again.
        quarrix::ProxyPool made(pool.toStdString());
        const auto address = [](const QByteArray& text) {
            return *quarrix::parseProxyAddress(text.toStdString());
        };
        made.recordFind(address(elite.address()), nullptr, "list.txt", now - 20 * kDay);
        made.recordFind(address(closed), nullptr, "list.txt", now - 20 * kDay);
        quarrix::PoolOutcome live;
        live.address = address(elite.address());
        live.at = now - 20 * kDay;
        live.live = true;
        live.milliseconds = 5;
        live.anonymity = "elite";
        made.recordOutcome(live);
        quarrix::PoolOutcome dead;
        dead.address = address(closed);
        dead.at = now - 16 * kDay;
        dead.reason = "connect: Connection refused";
        made.recordOutcome(dead);
        made.commit();
    }
    const Outcome recheck =
        run(QStringList{"--recheck", "--pool", pool, "--forget-after", "15"} + judged());
    EXPECT_EQ(recheck.status, 0) << recheck.err.data();
    EXPECT_EQ(recheck.out, elite.address() + "\n") << "checked, not forgotten first";
    EXPECT_EQ(recheck.err, "quarrix-harvest: " + pool.toUtf8() +
                               ": 1 entry dead at every check for 15 days forgotten\n");
    EXPECT_EQ(count("SELECT count(*) FROM entries"), 1);
    EXPECT_EQ(count("SELECT checks FROM entries"), 2) << "the old check and the new one";
    EXPECT_EQ(count("SELECT count(*) FROM finds"), 1) << "the closed port's went with its entry";
    EXPECT_EQ(run({"--export", "--pool", pool, "--live"}).out, elite.address() + "\n");
}

TEST_F(PoolCommand, FailedUsesOfAServedUpstreamLeaveItLiveForExportStatsAndTheNextServe)
{
    QByteArray upstream;
    {
        TestProxy socks(Kind::Socks5);
        upstream = socks.address();
        const Outcome checked = run(QStringList{"--check-list", file("list.txt", upstream + "\n"),
                                                "--protocols", "socks5", "--pool", pool} +
                                    judged());
        ASSERT_EQ(checked.status, 0) << checked.err.data();
    } // gone now: every connection through it fails
    {
        quarrix::test::Served served({"--serve", "0", "--pool", pool, "--retries", "1"});
        ASSERT_TRUE(served.line().endsWith(" with 1 upstream")) << served.line().data();
        for (int i = 0; i < 3; ++i) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, served.port());
            ASSERT_TRUE(client.waitForConnected(5000));
            client.write("CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n");
            // Answered, and closed, once the upstream has failed.
            while (client.state() == QAbstractSocket::ConnectedState &&
                   client.waitForReadyRead(10000))
                client.readAll();
        }
        EXPECT_EQ(served.end(), 0);
    }
    const Outcome stats = run({"--pool-stats", "--pool", pool});
    EXPECT_TRUE(stats.out.startsWith(
        "finds\t1\nnever checked\t0\nentries\t1\nlive now\t1\nuses\t3\nfailed uses\t3\n"))
        << stats.out.data();
    EXPECT_TRUE(stats.out.contains("\nuptime\tentries\n0%\t0\n1-49%\t0\n50-89%\t0\n90-100%\t1\n"))
        << stats.out.data();
    EXPECT_EQ(run({"--export", "--pool", pool, "--live"}).out, upstream + "\n");
    EXPECT_EQ(count("SELECT count(*) FROM checks"), 1) << "a use is no check";
    quarrix::test::Served again({"--serve", "0", "--pool", pool});
    EXPECT_TRUE(again.line().endsWith(" with 1 upstream")) << again.line().data();
    EXPECT_EQ(again.end(), 0);
}

TEST_F(PoolCommand, APoolFileOthersCouldReadIsNamedAndRefusedBeforeAnythingIsWritten)
{
    // A page's finds to record; a check would add the credentials of the list below.
    const QString page = file("page.txt", "127.0.0.1:8080\n");
    ASSERT_EQ(run({"--scan", page, "--pool", pool}).status, 0);
    const QString planted = dir.filePath("planted.db");
    QFile(planted).open(QIODevice::WriteOnly);
    const struct {
        const char* name;
        QString file;
        mode_t mode;
        uid_t owner; // -1: the test's own
        QByteArray reason;
    } cases[] = {
        {"an empty file another user made for all to read and write", planted, 0666, 65534,
         "owned by another user (uid 65534), who could read the passwords it may hold"},
        {"a pool made before pools had to be private", pool, 0644, static_cast<uid_t>(-1),
         "open to others (mode 0644): whoever reads it reads the passwords it may hold "
         "(chmod 600)"},
    };
    const QString list = file("list.txt", "alice:s3cret@127.0.0.1:9\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) {
            std::cout << "not root: no file of another user to try\n";
            continue;
        }
        const QByteArray name = c.file.toLocal8Bit();
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        ASSERT_EQ(::chown(name.constData(), c.owner, static_cast<gid_t>(-1)), 0);
        const QByteArray before =
            quarrix::test::readFile(QDir(dir.path()), QFileInfo(c.file).fileName());
        const QByteArray told = "quarrix-harvest: " + name + ": " + c.reason + "\n";
        for (const QStringList& args :
             {QStringList{"--check-list", list, "--pool", c.file} + judged(),
              QStringList{"--scan", page, "--pool", c.file},
              QStringList{"--export", "--pool", c.file}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const Outcome o = run(args);
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.err.toStdString(), told.toStdString());
            EXPECT_FALSE(o.out.contains("s3cret"));
        }
        EXPECT_TRUE(quarrix::test::readFile(QDir(dir.path()), QFileInfo(c.file).fileName()) ==
                    before)
            << "nothing written to it";
        EXPECT_FALSE(QFile::exists(c.file + "-wal"));
        EXPECT_FALSE(QFile::exists(c.file + "-journal"));
    }
}

TEST_F(PoolCommand, AFileSizeLimitEndsTheRunWithTheFileNamedAsAFullDiskDoes)
{
    // Far more finds than the limit holds: 100 KiB of them, against 64 KiB.
    QByteArray addresses;
    for (int i = 0; i < 5000; ++i)
        addresses += "127.0." + QByteArray::number(i / 250) + "." +
                     QByteArray::number(i % 250 + 1) + ":8080\n";
    const QString page = file("page.txt", addresses);
    // dash counts the limit in blocks of 512 bytes.
    QProcess limited;
    limited.start("/bin/sh", {"-c", "ulimit -f 128; exec \"$0\" \"$@\"",
                              quarrix::test::harvestBinary(), "--scan", page, "--pool", pool});
    const Outcome o = quarrix::test::outcomeOf(limited);
    EXPECT_EQ(o.status, 2) << "not killed by SIGXFSZ";
    EXPECT_TRUE(o.err.startsWith("quarrix-harvest: " + pool.toLocal8Bit() + ": ")) << o.err.data();
}

} // namespace
