// quarrix-harvest's fetch options, run as a user would run them, against servers on
// 127.0.0.1: several fetches at once, TLS, redirects, time-outs, the per-line report.
#include "tests/support/HarvestBinary.h"
#include "tests/support/OnTerminal.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using quarrix::test::ScriptedServer;
using quarrix::test::TestCertificates;
using Then = ScriptedServer::Then;

namespace {

using quarrix::test::Outcome;

// Each test gets a fresh QTemporaryDir, so files written by one test never reach another. The
// helpers below write into it and read from it by bare name.
class FetchOptions : public ::testing::Test {
protected:
    // Writes the bytes under the given name in the test's folder and returns the path writeFile
    // gives back, ready to pass as an argument.
    QString file(const QString& name, const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), name, bytes);
    }
    QByteArray read(const QString& name) const
    {
        return quarrix::test::readFile(QDir(dir.path()), name);
    }

    // Runs a harvest of the sites; extra environment as NAME=value.
    Outcome harvest(QStringList args, const QByteArray& sites, const QStringList& environment = {})
    {
        // The sites file is always the last argument, after every option. It is rewritten as
        // sites.txt on each call, so a loop of harvests in one test replaces it each time.
        args.append(file("sites.txt", sites));
        QProcess p;
        // Starting from the system environment keeps what the test itself has; the entries given
        // only add to it or replace parts of it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each entry splits at its first '=': section(0, 0) is the name and section(1) is
        // everything after it, so "SSL_CERT_FILE=/a=b" sets SSL_CERT_FILE to "/a=b".
        for (const QString& e : environment)
            env.insert(e.section('=', 0, 0), e.section('=', 1));
        p.setProcessEnvironment(env);
        p.start(quarrix::test::harvestBinary(), args);
        return quarrix::test::outcomeOf(p);
    }

    QTemporaryDir dir;
};

QByteArray okPage(const QByteArray& body)
{
    return ScriptedServer::ok(body);
}

TEST_F(FetchOptions, SeveralFetchesAtOncePrintWhatOneAfterAnotherPrints)
{
    // Two hosts; slow lines before fast ones, failures and relative lines in between, so that
    // fetches end in another order than the lines stand.
    ScriptedServer a;
    ScriptedServer b;
    using std::chrono::milliseconds;
    // The delays on /slow, /dir/ and /b1 hold them back, so that with several jobs the lines after
    // them finish first and there is an order to restore.
    a.route("/slow", {okPage("1.1.1.1:1 1.1.1.2:2"), Then::KeepOpen, milliseconds(300)});
    a.route("/dir/fast", {okPage("2.2.2.2:2")});
    a.route("/dir/", {okPage("3.3.3.3:3"), Then::KeepOpen, milliseconds(150)});
    a.route("/dir/rel.html", {okPage("4.4.4.4:4")});
    a.route("/gone", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
    b.route("/b1", {okPage("5.5.5.5:5"), Then::KeepOpen, milliseconds(200)});
    b.route("/b2", {okPage("6.6.6.6:6")});
    b.route("/closing", {okPage("7.7.7.7:7"), Then::Close});
    // A port with no listener, so this line's connect fails and the line prints nothing.
    const QByteArray refused =
        "http://127.0.0.1:" + QByteArray::number(quarrix::test::unusedPort()) + "/";
    const QByteArray sites = a.url("/slow").toUtf8() + "\n" + a.url("/dir/fast").toUtf8() +
                             "\n\nrel.html\n" + b.url("/b1").toUtf8() + "\n" + refused + "\n" +
                             a.url("/gone").toUtf8() + "\n" + b.url("/b2").toUtf8() + "\n" +
                             b.url("/closing").toUtf8() + "\n/b2\n";
    const QByteArray expected = "1.1.1.1:1\n1.1.1.2:2\n2.2.2.2:2\n3.3.3.3:3\n4.4.4.4:4\n"
                                "5.5.5.5:5\n6.6.6.6:6\n7.7.7.7:7\n6.6.6.6:6\n";
    // With no --jobs the lines are fetched one after another, which gives the order the parallel
    // runs must match.
    const Outcome one = harvest({}, sites);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, expected);
    // Sixteen jobs is more than the ten lines, so every line can be in flight at once.
    for (const char* jobs : {"2", "4", "16"}) {
        SCOPED_TRACE(jobs);
        const Outcome many = harvest({"--jobs", jobs}, sites);
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(many.out, expected) << "byte for byte what one line after another prints";
        // Standard error is no terminal here, so nothing is written to it even with failed lines.
        EXPECT_EQ(many.err, "");
    }
}

TEST_F(FetchOptions, FindOptionsHoldWithSeveralFetchesAtOnce)
{
    // The matching mode, the dedupe across pages and each find's source, a relative line
    // resolved, are those of one line after another.
    ScriptedServer server;
    using std::chrono::milliseconds;
    server.route("/list/a", {okPage("<td>1.1.1.1</td><td>80</td> 01.2.2.2:080"), Then::KeepOpen,
                             milliseconds(150)});
    server.route("/list/b", {okPage(R"({"ip":"1.1.1.1","port":80} 3.3.3.3:3 999.1.1.1:80)")});
    // The second line, "b", resolves against /list/a to /list/b, and that resolved address is what
    // the source field holds.
    const QByteArray sites = server.url("/list/a").toUtf8() + "\nb\n";
    const QByteArray a = server.url("/list/a").toUtf8();
    const QByteArray b = server.url("/list/b").toUtf8();
    const auto json = [](const char* proxy, const char* ip, const char* port,
                         const QByteArray& source) {
        // The port goes in unquoted, as a JSON number, while proxy, ip and source are strings.
        return QByteArray(R"({"proxy":")") + proxy + R"(","ip":")" + ip + R"(","port":)" + port +
               R"(,"source":")" + source + "\"}\n";
    };
    const QByteArray expected = json("1.1.1.1:80", "1.1.1.1", "80", a) +
                                json("1.2.2.2:80", "1.2.2.2", "80", a) +
                                json("3.3.3.3:3", "3.3.3.3", "3", b);
    const QStringList options = {"--match", "cells", "--unique", "--format", "json"};
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Outcome o = harvest(options + QStringList{"--jobs", jobs}, sites);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, expected);
    }
}

TEST_F(FetchOptions, NoMoreConnectionsToOneHostThanAllowed)
{
    // For each limit: twelve pages on one server, each held 50 ms, with eight jobs. There are far
    // more jobs than the limit, so only --per-host keeps the connections down.
    for (const int perHost : {1, 2, 3}) {
        SCOPED_TRACE(perHost);
        ScriptedServer server;
        QByteArray sites;
        for (int i = 0; i < 12; ++i) {
            const QByteArray path = "/p" + QByteArray::number(i);
            server.route(path, {okPage("9.9.9." + QByteArray::number(i) + ":9"), Then::KeepOpen,
                                std::chrono::milliseconds(50)});
            sites += server.url(QString::fromLatin1(path)).toUtf8() + "\n";
        }
        const Outcome o = harvest({"--jobs", "8", "--per-host", QString::number(perHost)}, sites);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.count('\n'), 12);
        // Equality checks both sides: with twelve held pages the limit is reached, and it is never
        // passed.
        EXPECT_EQ(server.mostOpenAtOnce(), perHost) << "as many as allowed, and no more";
    }
}

TEST_F(FetchOptions, ASignalPrintsThePagesDoneInOrderAndNothingAfter)
{
    // The expected statuses are 128 plus the signal's number: SIGINT is 2 and SIGTERM is 15.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        ScriptedServer server;
        server.route("/first", {okPage("1.1.1.1:1")});
        // The head promises 50 body bytes but only three follow before the server stalls, so the
        // fetch stays open. The hour-long --timeout keeps it from ending by time-out during the
        // test.
        server.route("/stalls", {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n2.2", Then::Stall});
        server.route("/after", {okPage("3.3.3.3:3")});
        QProcess p;
        p.start(quarrix::test::harvestBinary(),
                {"--jobs", "3", "--timeout", "3600",
                 file("sites.txt", server.url("/first").toUtf8() + "\n" +
                                       server.url("/stalls").toUtf8() + "\n" +
                                       server.url("/after").toUtf8() + "\n")});
        // Three jobs fetch all three lines at once, so /after is already requested, and can be
        // done, while it waits behind the stalled line.
        ASSERT_TRUE(server.waitForRequests(3, std::chrono::seconds(20)));
        // Only the first line's finds can be out, since the stalled second line holds back
        // everything after it.
        ASSERT_TRUE(p.waitForReadyRead(10000));
        EXPECT_EQ(p.readAllStandardOutput(), "1.1.1.1:1\n");
        ::kill(static_cast<pid_t>(p.processId()), signal);
        // Bounded by the test's time, far below the hour the stalled line could wait.
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), status);
        // The finds of /after, though already fetched, are dropped instead of being printed after
        // the stalled line.
        EXPECT_EQ(p.readAllStandardOutput(), "") << "not the page after the stalled line";
    }
}

TEST_F(FetchOptions, ProgressOfSeveralFetchesStaysOnOneLine)
{
    ScriptedServer server;
    server.route("/a", {okPage("1.1.1.1:1 2.2.2.2:2")});
    server.route("/b", {okPage("3.3.3.3:3")});
    // /b resolves against the first line's server. /gone has no route and becomes the run's one
    // failure.
    const QByteArray sites = server.url("/a").toUtf8() + "\n/b\n/gone\n";
    QProcess p;
    // runWithErrorsOnTerminal gives the run a terminal as standard error and returns what was
    // written there.
    const QByteArray progress = quarrix::test::runWithErrorsOnTerminal(
        p, quarrix::test::harvestBinary(), {"--jobs", "2", file("sites.txt", sites)});
    EXPECT_EQ(p.exitCode(), 0);
    // Rewritten in place, then left standing with the run's totals.
    EXPECT_TRUE(progress.startsWith("\r[")) << progress.toStdString();
    // The totals are 3 lines, 1 failed, and the three finds of /a and /b. Every update starts with
    // '\r' to go back over the line, and "\033[K" clears whatever a longer earlier update left to
    // its right.
    EXPECT_TRUE(progress.endsWith("\r[3/3] 1 failed, 3 finds, 0 in flight\033[K\n"))
        << progress.toStdString();
    EXPECT_EQ(progress.count('\n'), 1);
}

TEST_F(FetchOptions, TheReportHasARowForEveryLine)
{
    ScriptedServer server;
    server.route("/a", {okPage("1.1.1.1:1 2.2.2.2:2")});
    server.route("/b", {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"});
    // An empty body with an extra header still counts as ok, with 0 bytes and 0 finds.
    server.route("/c", {ScriptedServer::ok("", "Set-Cookie: x=1\r\n")});
    // The last line names another scheme, with a blank before it: sent as plain HTTP.
    const QByteArray sites = server.url("/a").toUtf8() + "\n/b\nc\n\thttp://127.0.0.1:1/\n";
    // The server's address with its trailing '/' removed, so base + "/a" is the full address of
    // /a.
    const QByteArray base = server.url().toUtf8().chopped(1);
    // Without a pool and a check, the new and live columns stay empty.
    const QList<QByteArray> expected = {
        "line\taddress\tresult\tstatus\tbytes\tfinds\tms\tdistinct\tnew\tlive",
        "1\t" + base + "/a\tok\t200\t19\t2\t2\t\t",
        "2\t" + base + "/b\tfailed\tstatus 500\t0\t0\t0\t\t",
        "3\t" + base + "/c\tok\t200\t0\t0\t0\t\t",
        "4\t http://127.0.0.1:1/\tfailed\tconnect: Connection refused\t0\t0\t0\t\t",
    };
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const Outcome o = harvest({"--jobs", jobs, "--report", dir.filePath("report.tsv")}, sites);
        EXPECT_EQ(o.status, 0);
        // A report that ends in a newline splits into one more piece than it has rows, and the
        // last piece is empty.
        QList<QByteArray> rows = read("report.tsv").split('\n');
        ASSERT_EQ(rows.size(), expected.size() + 1) << read("report.tsv").toStdString();
        EXPECT_EQ(rows.takeLast(), "");
        EXPECT_EQ(rows.takeFirst(), expected.first());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // The milliseconds vary; the rest is exact.
            QList<QByteArray> fields = rows[i].split('\t');
            ASSERT_EQ(fields.size(), 10) << rows[i].toStdString();
            bool number = false;
            // takeAt(6) removes the ms column from fields, so for that column only its being a
            // whole number is checked.
            fields.takeAt(6).toLongLong(&number);
            EXPECT_TRUE(number) << rows[i].toStdString();
            EXPECT_EQ(fields.join('\t'), expected[i + 1]);
        }
    }
    // A report path in a missing folder ends the run with status 2 and the system's message on
    // standard error.
    const Outcome unwritable = harvest({"--report", dir.filePath("none/report.tsv")}, sites);
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.err, "quarrix-harvest: " + dir.filePath("none/report.tsv").toUtf8() +
                                  ": No such file or directory\n");
}

TEST_F(FetchOptions, HttpsOnlyWhenAskedAndVerifiedUnlessInsecure)
{
    const TestCertificates& certificates = TestCertificates::get();
    const quarrix::test::TlsIdentity identity = certificates.loopback();
    ScriptedServer server(&identity);
    server.route("/list", {okPage("8.8.8.8:8")});
    const QByteArray sites = server.url("/list").toUtf8() + "\n";
    // SSL_CERT_FILE names the file OpenSSL loads its trusted authorities from. The test authority
    // lets the loopback certificate verify, while /dev/null leaves no authority at all.
    const QString trust = "SSL_CERT_FILE=" + certificates.authorityFile();
    const QString nobody = QStringLiteral("SSL_CERT_FILE=/dev/null");
    const QString report = dir.filePath("report.tsv");

    // Each case holds a name for the trace, the options, the one environment entry, the expected
    // standard output, and the status column of the report's first row.
    const struct {
        const char* name;
        QStringList args;
        QString environment;
        QByteArray out;
        QByteArray status; // of the report's row
    } cases[] = {
        {"no option: as the window", {}, trust, "", "https is not supported"},
        {"--https, the authority trusted", {"--https"}, trust, "8.8.8.8:8\n", "200"},
        {"--https, nobody trusted",
         {"--https"},
         nobody,
         "",
         "certificate verify failed: unable to get local issuer certificate"},
        {"--https --insecure", {"--https", "--insecure"}, nobody, "8.8.8.8:8\n", "200"},
        {"--modern", {"--modern"}, trust, "8.8.8.8:8\n", "200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = harvest(c.args + QStringList{"--report", report}, sites, {c.environment});
        // A failed fetch leaves the status at 0 in every case; the difference shows only in
        // standard output and in the report.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        // value() gives an empty result for a missing row or column, so a short report fails the
        // comparison instead of reading out of range.
        const QList<QByteArray> row = read("report.tsv").split('\n').value(1).split('\t');
        EXPECT_EQ(row.value(3), c.status);
    }
}

TEST_F(FetchOptions, RedirectsFollowedWhenAsked)
{
    const TestCertificates& certificates = TestCertificates::get();
    const quarrix::test::TlsIdentity identity = certificates.loopback();
    ScriptedServer secure(&identity);
    ScriptedServer server;
    secure.route("/final", {okPage("4.4.4.4:4")});
    // Each redirect is a bare 302 with no body, and the Location is used as given, so "next" is a
    // relative address.
    const auto moved = [](const QByteArray& location) {
        return ScriptedServer::Reply{"HTTP/1.1 302 Found\r\nLocation: " + location +
                                     "\r\nContent-Length: 0\r\n\r\n"};
    };
    // "next" resolves against /start to /next, which then sends the run on to the TLS server's
    // /final.
    server.route("/start", moved("next"));
    server.route("/next", moved(secure.url("/final").toUtf8()));
    server.route("/loop", moved("/loop"));
    // /loop redirects to itself, so following it never reaches a page.
    const QByteArray sites = server.url("/start").toUtf8() + "\n/loop\n";
    const QString trust = "SSL_CERT_FILE=" + certificates.authorityFile();
    const QString report = dir.filePath("report.tsv");
    const struct {
        const char* name;
        QStringList args;
        QByteArray out;
        QByteArray first;  // the report's status column of the first line
        QByteArray second; // and of the second
    } cases[] = {
        {"not followed", {}, "", "status 302", "status 302"},
        {"followed, no https",
         {"--follow"},
         "",
         "https is not supported",
         "redirect loop at " + server.url("/loop").toUtf8()},
        {"followed with https",
         {"--follow", "--https"},
         "4.4.4.4:4\n",
         "200",
         "redirect loop at " + server.url("/loop").toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // trust is set in every case, so without --https the https hop fails only for want of that
        // option.
        const Outcome o = harvest(c.args + QStringList{"--report", report}, sites, {trust});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        const QList<QByteArray> rows = read("report.tsv").split('\n');
        // Even when the redirect is followed, the address column holds /start, the line's own
        // address, and not /final.
        EXPECT_EQ(rows.value(1).split('\t').value(1), server.url("/start").toUtf8())
            << "the first address of a redirected line";
        EXPECT_EQ(rows.value(1).split('\t').value(3), c.first);
        EXPECT_EQ(rows.value(2).split('\t').value(3), c.second);
    }
}

TEST_F(FetchOptions, TimeOutsBoundASilentServer)
{
    ScriptedServer silent; // takes a TLS hello, or a request, and never answers
    silent.route("/", {"", Then::Stall});
    // One port serves both lines. The https line gets no answer to its TLS hello and times out in
    // the handshake; the http line gets none to its request and times out reading.
    const QByteArray sites = "https://127.0.0.1:" + QByteArray::number(silent.port()) +
                             "/\nhttp://127.0.0.1:" + QByteArray::number(silent.port()) + "/\n";
    // --modern's 20 s would outlast the test's patience: the later option overrides it.
    for (const QStringList& options : {QStringList{"--https", "--insecure", "--timeout", "0.3"},
                                       QStringList{"--modern", "--insecure", "--timeout", "0.3"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const Outcome o =
            harvest(options + QStringList{"--report", dir.filePath("report.tsv")}, sites);
        EXPECT_EQ(o.status, 0);
        const QList<QByteArray> rows = read("report.tsv").split('\n');
        EXPECT_EQ(rows.value(1).split('\t').value(3), "handshake: timed out");
        EXPECT_EQ(rows.value(2).split('\t').value(3), "read: timed out");
        bool number = false;
        // Column 6 is the ms. 5000 ms is well above 0.3 s yet far below 20 s, so the check tells
        // the two time-outs apart.
        EXPECT_LT(rows.value(2).split('\t').value(6).toInt(&number), 5000)
            << "the time-out asked for, not the 20 s of --modern";
        EXPECT_TRUE(number);
    }
}

} // namespace
