// quarrix-harvest's proxy checking, run as a user would run it: the tool's own judge server,
// proxies written for the tests, all on 127.0.0.1.
#include "check/JudgeBusy.h"
#include "check/JudgeKey.h"
#include "tests/support/HarvestBinary.h"
#include "tests/support/JudgeProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/OnTerminal.h"
#include "tests/support/RelayPort.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestProxy.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

using quarrix::test::ScriptedServer;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;

namespace {

// Every proxy of these tests is on loopback, which a check passes over unless asked.
const QString kLocalToo = "--check-private";

using quarrix::test::Outcome;

using quarrix::test::JudgeProcess;

class CheckCommand : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), name, bytes);
    }

    Outcome run(const QStringList& args, QProcess* p = nullptr)
    {
        QProcess own;
        QProcess& process = p ? *p : own;
        process.start(quarrix::test::harvestBinary(), args);
        return quarrix::test::outcomeOf(process);
    }

    // The record of a csv line without its milliseconds, the field before the exit.
    static QList<QByteArray> withoutTimes(const QByteArray& csv)
    {
        QList<QByteArray> rows = csv.split('\n');
        for (QByteArray& row : rows) {
            const qsizetype exit = row.lastIndexOf(',');
            if (exit > 0)
                row = row.left(row.lastIndexOf(',', exit - 1)) + row.mid(exit);
        }
        return rows;
    }

    QTemporaryDir dir;
    JudgeProcess judge;
};

TEST_F(CheckCommand, EveryKindOfProxyThroughTheToolsJudge)
{
    ASSERT_FALSE(judge.url().isEmpty()) << judge.process().readAllStandardError().toStdString();
    TestProxy transparent(Kind::Transparent), anonymous(Kind::Anonymous), elite(Kind::Elite),
        ownPage(Kind::OwnPage), silent(Kind::Silent), socks4(Kind::Socks4), socks5(Kind::Socks5),
        connect(Kind::Connect);
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(quarrix::test::unusedPort()) + "\n";
    const QByteArray list = "# proxies of the test\n" + transparent.address() + "\n" +
                            anonymous.address() + "\n\n" + elite.address() + "\n" +
                            ownPage.address() + "\n" + silent.address() + "\n" + closed + "  " +
                            socks4.address() + "\r\n" + socks5.address() + "\n" + "not a proxy\n" +
                            connect.address() + "\n" + elite.address() + "\n";
    const QString path = file("list.txt", list);
    const Outcome o = run({"--check-list", path, "--judge", judge.url(), kLocalToo, "--protocols",
                           "http,https,socks4,socks5", "--check-timeout", "1", "--format", "csv"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QByteArray source = path.toUtf8();
    const auto row = [&](const TestProxy& p, const char* protocol, const char* anonymity) {
        const QByteArray port = p.address().mid(10);
        return p.address() + ",127.0.0.1," + port + "," + source + "," + protocol + "," +
               anonymity + ",127.0.0.1";
    };
    // In the order of the list, a record for each live protocol; the rest are dead.
    const QList<QByteArray> expected = {
        "proxy,ip,port,source,protocol,anonymity,exit",
        row(transparent, "http", "transparent"),
        row(anonymous, "http", "anonymous"),
        row(elite, "http", "elite"),
        row(socks4, "socks4", "elite"),
        row(socks5, "socks5", "elite"),
        row(connect, "https", "elite"),
        "",
    };
    EXPECT_EQ(withoutTimes(o.out), expected) << o.out.toStdString();
    // Named by its number alone: a bad line may hold a password.
    EXPECT_EQ(o.err, "quarrix-harvest: " + source +
                         ":11: not an ip:port, user:pass@ip:port or ip:port:user:pass\n");

    const Outcome urls =
        run({"--check-list", path, "--judge", judge.url(), kLocalToo, "--protocols", "socks5,http",
             "--check-timeout", "1", "--format", "url"});
    EXPECT_EQ(urls.out, "http://" + transparent.address() + "\nhttp://" + anonymous.address() +
                            "\nhttp://" + elite.address() + "\nsocks5://" + socks5.address() +
                            "\n");
}

// The judge's own port given as a find is never asked as a proxy: no verdict, and a note says so.
TEST_F(CheckCommand, TheJudgeItselfIsPassedOverWithANote)
{
    ASSERT_FALSE(judge.url().isEmpty()) << judge.process().readAllStandardError().toStdString();
    TestProxy elite(Kind::Elite);
    const QUrl url(judge.url());
    const QByteArray itself = "127.0.0.1:" + QByteArray::number(url.port());
    const QString path = file("list.txt", itself + "\n" + elite.address() + "\n");
    const QString pool = dir.filePath("pool.db");
    const Outcome o =
        run({"--check-list", path, "--judge", judge.url(), "--judge-key", judge.keyFile(),
             kLocalToo, "--protocols", "http,https", "--pool", pool});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, elite.address() + "\n");
    EXPECT_TRUE(o.err.contains("2 attempts were at the judge's own address and port (the judge "
                               "itself): not checked"))
        << o.err.toStdString();
    // Nothing of it went to the pool as a check.
    const Outcome entries = run({"--export", "--pool", pool, "--format", "url"});
    EXPECT_EQ(entries.status, 0) << entries.err.toStdString();
    EXPECT_FALSE(entries.out.contains(itself)) << entries.out.toStdString();
}

// A judge that turns every ask through the find away for its caps gives no verdict on it: it is
// neither printed nor recorded dead, and a note says why.
TEST_F(CheckCommand, AFindTheJudgeNeverTookIsNotJudged)
{
    ASSERT_FALSE(judge.url().isEmpty()) << judge.process().readAllStandardError().toStdString();
    QFile keyFile(judge.keyFile());
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const quarrix::JudgeKey key =
        quarrix::JudgeKey::fromText(keyFile.readAll().trimmed().toStdString());
    // The judge's front lets the direct ask through, and turns away all that follows.
    quarrix::test::RelayPort front(
        static_cast<quint16>(QUrl(judge.url()).port()),
        [&key](int n) -> std::optional<std::string> {
            if (n == 0)
                return std::nullopt;
            const std::string body = quarrix::judgeBusyBody("127.0.0.1", &key);
            return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        });
    TestProxy elite(Kind::Elite);
    const QString pool = dir.filePath("pool.db");
    const Outcome o = run({"--check-list", file("list.txt", elite.address() + "\n"), "--judge",
                           "http://" + front.address() + "/", "--judge-key", judge.keyFile(),
                           kLocalToo, "--pool", pool});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.contains("1 attempt not judged: the judge turned every ask away for its "
                               "caps (judge busy)"))
        << o.err.toStdString();
    EXPECT_GT(front.turnedAway(), 1) << "asked again";
    const Outcome entries = run({"--export", "--pool", pool, "--format", "url"});
    EXPECT_EQ(entries.out, "") << "no dead check recorded";
}

TEST(JudgeServerCommand, ConnectionsFromOneAddressAreCappedAsTold)
{
    JudgeProcess judge({"--judge-per-client", "1"});
    ASSERT_FALSE(judge.url().isEmpty()) << judge.process().readAllStandardError().toStdString();
    const quint16 port = static_cast<quint16>(QUrl(judge.url()).port());
    const auto connectFrom = [port](QTcpSocket& socket, const char* from) {
        socket.bind(QHostAddress(QString(from)));
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    };
    const auto answered = [](QTcpSocket& socket) {
        socket.write("GET / HTTP/1.1\r\nHost: j\r\n\r\n");
        return socket.waitForReadyRead(5000) && socket.readAll().startsWith("HTTP/1.1 200 OK");
    };
    QTcpSocket first, second, other;
    ASSERT_TRUE(connectFrom(first, "127.0.0.2"));
    // Answered with its next request begun: inside a request, an idle one would make room.
    first.write("GET / HTTP/1.1\r\nHost: j\r\n\r\nGET / HTTP/1.1\r\n");
    EXPECT_TRUE(first.waitForReadyRead(5000) && first.readAll().startsWith("HTTP/1.1 200 OK"));
    ASSERT_TRUE(connectFrom(second, "127.0.0.2"));
    EXPECT_TRUE(second.state() == QAbstractSocket::UnconnectedState ||
                second.waitForDisconnected(5000))
        << "a second connection from the same address";
    ASSERT_TRUE(connectFrom(other, "127.0.0.3"));
    EXPECT_TRUE(answered(other));
}

TEST_F(CheckCommand, AListWithoutEndIsRefusedByName)
{
    ASSERT_FALSE(judge.url().isEmpty());
    const Outcome o = run({"--check-list", "/dev/zero", "--judge", judge.url()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "quarrix-harvest: /dev/zero: larger than 1 GiB: not a list of ip:port lines\n");
    EXPECT_EQ(o.out, "");
}

TEST_F(CheckCommand, TheDistinctFindsOfAScanOrAHarvestAreChecked)
{
    ASSERT_FALSE(judge.url().isEmpty());
    TestProxy elite(Kind::Elite);
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(quarrix::test::unusedPort());
    const QByteArray page = "<td>" + elite.address() + "</td> " + closed + " " + elite.address() +
                            " 999.0.0.1:80 " + elite.address();
    const QString path = file("saved.html", page);
    const Outcome scanned = run(
        {"--scan", "--check", "--judge", judge.url(), kLocalToo, "--format", "json", "-q", path});
    EXPECT_EQ(scanned.status, 0) << scanned.err.toStdString();
    const QByteArray port = elite.address().mid(10);
    EXPECT_TRUE(scanned.out.startsWith(
        R"({"proxy":")" + elite.address() + R"(","ip":"127.0.0.1","port":)" + port +
        R"(,"source":")" + path.toUtf8() + R"(","protocol":"http","anonymity":"elite","ms":)"))
        << scanned.out.toStdString();
    EXPECT_EQ(scanned.out.count('\n'), 1) << "checked once";
    EXPECT_EQ(scanned.err,
              "quarrix-harvest: 1 find is no address (an octet over 255, or port 0): not "
              "checked\n");

    ScriptedServer server;
    server.route("/list", {ScriptedServer::ok(page)});
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Outcome harvested =
            run({"--check", "--judge", judge.url(), kLocalToo, "--match", "strict", "--jobs", jobs,
                 file("sites.txt", (server.url("/list") + "\n" + server.url("/list")).toUtf8())});
        EXPECT_EQ(harvested.status, 0) << harvested.err.toStdString();
        EXPECT_EQ(harvested.out, elite.address() + "\n") << "found twice, checked once";
        EXPECT_EQ(harvested.err, "") << "strict finds only addresses";
    }
}

TEST_F(CheckCommand, AJudgeThatCannotBeUsedEndsTheRunBeforeTheHarvest)
{
    ScriptedServer notAJudge;
    notAJudge.page("<html>nothing echoed</html>");
    ScriptedServer sites;
    sites.page("127.0.0.1:1");
    const QString refused =
        "http://127.0.0.1:" + QString::number(quarrix::test::unusedPort()) + "/";
    const struct {
        QString judge;
        QByteArray reason;
    } cases[] = {
        {refused, "connect: Connection refused"},
        {notAJudge.url("/"), "its answer does not echo the request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.judge.toStdString());
        const Outcome o =
            run({"--check", "--judge", c.judge, file("sites.txt", sites.url("/").toUtf8())});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "quarrix-harvest: " + c.judge.toUtf8() + ": " + c.reason + "\n");
    }
    EXPECT_EQ(sites.connections(), 0) << "no page fetched";
}

TEST_F(CheckCommand, ASignalEndsTheCheckAtOnceWithTheLiveOnesFoundSoFar)
{
    ASSERT_FALSE(judge.url().isEmpty());
    const struct {
        std::vector<int> sent; // signals, back to back
        int status;
    } cases[] = {{{SIGINT}, 130}, {{SIGTERM}, 143}, {{SIGINT, SIGTERM}, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.size() * 100 + c.sent.front());
        TestProxy elite(Kind::Elite);
        TestProxy silent(Kind::Silent);
        QProcess p;
        // An hour for the silent one: only the signal can end it within the test's time.
        p.start(quarrix::test::harvestBinary(),
                {"--check-list", file("list.txt", elite.address() + "\n" + silent.address()),
                 "--judge", judge.url(), kLocalToo, "--check-timeout", "3600"});
        ASSERT_TRUE(p.waitForReadyRead(10000));
        EXPECT_EQ(p.readAllStandardOutput(), elite.address() + "\n");
        ASSERT_TRUE(silent.connections().waitForOpen(1));
        for (const int signal : c.sent)
            ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "a second signal ends it no sooner";
        EXPECT_EQ(p.exitCode(), c.status);
    }
}

TEST_F(CheckCommand, OutputThatCannotBeWrittenEndsTheCheck)
{
    ASSERT_FALSE(judge.url().isEmpty());
    TestProxy elite(Kind::Elite);
    TestProxy silent(Kind::Silent);
    QProcess p;
    p.setStandardOutputFile("/dev/full");
    // The silent one would hold the check for an hour; the failed write of the live one ends it.
    const Outcome o =
        run({"--check-list", file("list.txt", elite.address() + "\n" + silent.address()), "--judge",
             judge.url(), kLocalToo, "--check-timeout", "3600"},
            &p);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "quarrix-harvest: standard output: No space left on device\n");
}

TEST_F(CheckCommand, LoopbackPrivateAndReservedFindsArePassedOverUnlessAsked)
{
    ASSERT_FALSE(judge.url().isEmpty());
    TestProxy elite(Kind::Elite);
    const QString list = file("list.txt", elite.address() + "\n127.1.2.3:80\n");
    const Outcome o = run({"--check-list", list, "--judge", judge.url()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "quarrix-harvest: 2 loopback, private or reserved addresses not checked "
                     "(--check-private checks them)\n");
    EXPECT_EQ(elite.connections().most(), 0) << "the loopback proxy was connected to";
}

TEST_F(CheckCommand, ProgressOnATerminalStaysOnOneLine)
{
    ASSERT_FALSE(judge.url().isEmpty());
    TestProxy elite(Kind::Elite);
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(quarrix::test::unusedPort());
    QProcess p;
    const QByteArray progress = quarrix::test::runWithErrorsOnTerminal(
        p, quarrix::test::harvestBinary(),
        {"--check-list", file("list.txt", elite.address() + "\n" + closed + "\n"), "--judge",
         judge.url(), kLocalToo, "--protocols", "http,socks5"});
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(progress.startsWith("\r[")) << progress.toStdString();
    EXPECT_TRUE(progress.contains("\r[4/4] checked, 1 live, ")) << progress.toStdString();
    EXPECT_TRUE(progress.endsWith(" attempts/s\033[K\n")) << progress.toStdString();
    EXPECT_EQ(progress.count('\n'), 1);
}

TEST_F(CheckCommand, AttemptsStayUnderTheOpenFileLimit)
{
    ASSERT_FALSE(judge.url().isEmpty());
    TestProxy elite(Kind::Elite);
    QProcess p;
    p.setChildProcessModifier([] {
        const rlimit tight{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &tight);
    });
    const QString report = dir.filePath("attempts.tsv");
    const Outcome o = run({"--check-list", file("list.txt", elite.address() + "\n"), "--judge",
                           judge.url(), kLocalToo, "--check-report", report},
                          &p);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, elite.address() + "\n");
    EXPECT_EQ(o.err, "quarrix-harvest: --check-jobs 256 lowered to 32: at most 64 files may be "
                     "open\n");
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = f.readAll().split('\n');
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], "find\tprotocol\toutcome\treason\tms\texit\ttry");
    EXPECT_TRUE(rows[1].startsWith(elite.address() + "\thttp\tlive\telite\t")) << rows[1].data();
    EXPECT_TRUE(rows[1].endsWith("\t127.0.0.1\t1")) << rows[1].data();
}

} // namespace
