// The rotating proxy from the command line: an HTTP client, a CONNECT client and a SOCKS5
// client served through the pool's live upstreams, a dead upstream passed over for the next,
// a failure answered when none is left, the access rule, and an end by SIGTERM with exit 0;
// all on 127.0.0.1 with the tool's own judge, test proxies and a scripted destination.
#include "pool/Sqlite.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/HarvestBinary.h"
#include "tests/support/JudgeProcess.h"
#include "tests/support/RelayPort.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServedProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

using quarrix::test::JudgeProcess;
using quarrix::test::Outcome;
using quarrix::test::ScriptedServer;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;

namespace {

using quarrix::test::Served;

// Sends bytes to the server and reads until it closes (or 10 s pass).
QByteArray exchange(quint16 port, const QByteArray& bytes, const QByteArray& then = {},
                    int thenAfter = 0)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return "no connection";
    s.write(bytes);
    s.waitForBytesWritten(5000);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    bool sentThen = then.isEmpty();
    while (clock.elapsed() < 10000) {
        if (!sentThen && got.size() >= thenAfter) {
            s.write(then);
            s.waitForBytesWritten(5000);
            sentThen = true;
        }
        if (!s.waitForReadyRead(1000) && s.state() != QAbstractSocket::ConnectedState)
            break;
        got += s.readAll();
    }
    return got + s.readAll();
}

class ServeCommand : public ::testing::Test {
protected:
    Outcome run(const QStringList& args) { return quarrix::test::runHarvest(args); }
    // Checks the list into the pool through the tool's judge.
    void checkIn(const QByteArray& list, const QString& protocols)
    {
        const Outcome o =
            run({"--check-list", quarrix::test::writeFile(QDir(dir.path()), "list.txt", list),
                 "--judge", judge.url(), "--judge-key", judge.keyFile(), "--check-private",
                 "--protocols", protocols, "--pool", pool});
        ASSERT_EQ(o.status, 0) << o.err.data();
    }

    QTemporaryDir dir;
    QString pool = dir.filePath("pool.db");
    JudgeProcess judge;
};

TEST_F(ServeCommand, HttpConnectAndSocks5ClientsGoThroughTheLiveUpstreams)
{
    TestProxy http(Kind::Elite);
    TestProxy socks(Kind::Socks5);
    checkIn(http.address() + "\n" + socks.address() + "\n", "http,socks5");
    ScriptedServer destination;
    // Each answer ends its connection, as a server asked to close does.
    for (int i = 0; i < 4; ++i)
        destination.reply(ScriptedServer::ok("page " + QByteArray::number(i)),
                          ScriptedServer::Then::Close);

    Served served({"--serve", "0", "--pool", pool, "-v"});
    ASSERT_TRUE(served.line().startsWith("serving on 127.0.0.1:")) << served.line().data();
    EXPECT_TRUE(served.line().endsWith(" with 2 upstreams")) << served.line().data();
    const QByteArray target = "127.0.0.1:" + QByteArray::number(destination.port());

    // Two plain requests, one through each upstream in turn.
    for (int i = 0; i < 2; ++i) {
        const QByteArray got = exchange(
            served.port(), "GET http://" + target + "/p HTTP/1.1\r\nHost: " + target +
                               "\r\nProxy-Connection: keep-alive\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(got.startsWith("HTTP/1.1 200")) << got.data();
        EXPECT_TRUE(got.contains("page ")) << got.data();
    }
    // A tunnel: only the SOCKS5 upstream carries one.
    const QByteArray tunnel =
        exchange(served.port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                 "GET /t HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n", 39);
    EXPECT_TRUE(tunnel.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200"))
        << tunnel.data();
    // SOCKS5, no authentication, to the destination's address.
    QByteArray hello("\x05\x01\x00", 3);
    QByteArray connect("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    connect += static_cast<char>(destination.port() >> 8);
    connect += static_cast<char>(destination.port() & 0xFF);
    const QByteArray viaSocks =
        exchange(served.port(), hello + connect,
                 "GET /s HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n", 12);
    EXPECT_TRUE(viaSocks.startsWith(QByteArray("\x05\x00\x05\x00", 4))) << viaSocks.toHex().data();
    EXPECT_TRUE(viaSocks.contains("HTTP/1.1 200")) << viaSocks.data();

    std::vector<QByteArray> raw;
    for (const auto& r : destination.requests())
        raw.push_back(r.raw);
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_TRUE(raw[0].startsWith("GET /p HTTP/1.1\r\n") || raw[0].startsWith("GET http://"))
        << raw[0].data();
    for (const QByteArray& r : raw)
        EXPECT_FALSE(r.contains("Proxy-Connection")) << "no hop-by-hop field passed on";
    EXPECT_EQ(served.end(), 0) << "SIGTERM ends it normally";
    // A line a connection: the client, the target, the upstream, the outcome, the bytes.
    const QList<QByteArray> lines = served.errors().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').data();
    for (const QByteArray& l : lines) {
        EXPECT_TRUE(l.startsWith("quarrix-harvest: 127.0.0.1:")) << l.data();
        EXPECT_TRUE(l.contains(" " + target + " via 127.0.0.1:")) << l.data();
        EXPECT_TRUE(l.contains(": ok, ")) << l.data();
        EXPECT_TRUE(l.contains(" B down, ")) << l.data();
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QByteArray& l) { return l.contains(" socks5: ok"); }),
              3)
        << "the tunnels and one request";
}

TEST_F(ServeCommand, ADeadUpstreamIsPassedOverAndNoneLeftIsAFailure)
{
    auto dying = std::make_unique<TestProxy>(Kind::Elite);
    TestProxy alive(Kind::Elite);
    checkIn(dying->address() + "\n" + alive.address() + "\n", "http");
    dying.reset(); // live when checked, gone now
    ScriptedServer destination;
    for (int i = 0; i < 4; ++i)
        destination.reply(ScriptedServer::ok("fine"), ScriptedServer::Then::Close);
    Served served({"--serve", "0", "--pool", pool, "--rotate", "round-robin"});
    const QByteArray request = "GET http://127.0.0.1:" + QByteArray::number(destination.port()) +
                               "/ HTTP/1.1\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 4; ++i) {
        const QByteArray got = exchange(served.port(), request);
        EXPECT_TRUE(got.startsWith("HTTP/1.1 200")) << "each time, " << got.data();
    }
    EXPECT_EQ(served.end(), 0);

    // With one retry and the live upstream gone too, the client is told why.
    const QString other = dir.filePath("lone.db");
    pool = other;
    auto gone = std::make_unique<TestProxy>(Kind::Elite);
    checkIn(gone->address() + "\n", "http");
    gone.reset();
    Served failing({"--serve", "0", "--pool", other, "--retries", "1"});
    const QByteArray got = exchange(failing.port(), request);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 502 Bad Gateway\r\n")) << got.data();
    EXPECT_TRUE(got.contains("connect: Connection refused")) << got.data();
}

TEST_F(ServeCommand, BeyondLoopbackOnlyWithCredentialsWhichClientsMustGive)
{
    TestProxy http(Kind::Elite);
    checkIn(http.address() + "\n", "http");
    for (const QString& beyond : {QString("0.0.0.0:0"), QString("[::]:0")}) {
        const Outcome open = run({"--serve", beyond, "--pool", pool});
        EXPECT_EQ(open.status, 2);
        EXPECT_TRUE(open.err.contains("abused by strangers")) << open.err.data();
    }
    const Outcome nonsense = run({"--serve", "localhost:0", "--pool", pool});
    EXPECT_EQ(nonsense.err, "quarrix-harvest: localhost: not an IP address\n");

    Served guarded({"--serve", "0", "--pool", pool, "--serve-auth", "alice:s3cret", "-v"});
    ScriptedServer destination;
    destination.reply(ScriptedServer::ok("guarded"), ScriptedServer::Then::Close);
    const QByteArray request = "GET http://127.0.0.1:" + QByteArray::number(destination.port()) +
                               "/ HTTP/1.1\r\nConnection: close\r\n";
    EXPECT_TRUE(exchange(guarded.port(), request + "\r\n").startsWith("HTTP/1.1 407"));
    EXPECT_TRUE(
        exchange(guarded.port(), request + "Proxy-Authorization: Basic YWxpY2U6eA==\r\n\r\n")
            .startsWith("HTTP/1.1 407"))
        << "a wrong password";
    EXPECT_TRUE(
        exchange(guarded.port(), request + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n")
            .startsWith("HTTP/1.1 200"));
    EXPECT_EQ(exchange(guarded.port(), QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9)),
              QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8))
        << "SOCKS4 has no password";
    EXPECT_EQ(exchange(guarded.port(), QByteArray("\x05\x01\x00", 3)), QByteArray("\x05\xff", 2))
        << "SOCKS5 without the password method";
    // The greeting offers the password; then version 1, "alice", "wrong".
    const QByteArray socksLogin =
        QByteArray("\x05\x01\x02\x01\x05", 5) + "alice" + QByteArray("\x05", 1) + "wrong";
    EXPECT_EQ(exchange(guarded.port(), socksLogin), QByteArray("\x05\x02\x01\x01", 4))
        << "a wrong SOCKS5 password";
    EXPECT_EQ(guarded.end(), 0);
    const QByteArray told = guarded.errors();
    EXPECT_EQ(told.count("refused"), 5) << told.data();
    EXPECT_FALSE(told.contains("s3cret") || told.contains("wrong")) << "no password is logged";
}

TEST_F(ServeCommand, ABenchedUpstreamIsBroughtBackWhenItsReCheckFindsItLive)
{
    TestProxy socks(Kind::Socks4);
    quarrix::test::RelayPort door(socks.port());
    checkIn(door.address() + "\n", "socks4");
    ScriptedServer destination;
    for (int i = 0; i < 4; ++i)
        destination.reply(ScriptedServer::ok("back"), ScriptedServer::Then::Close);
    // Re-checks every 3 s: long after the failures below, well before the test gives up.
    Served served({"--serve", "0", "--pool", pool, "--retries", "1", "--judge", judge.url(),
                   "--judge-key", judge.keyFile(), "--recheck-every", "3"});
    const QByteArray request = "GET http://127.0.0.1:" + QByteArray::number(destination.port()) +
                               "/ HTTP/1.1\r\nConnection: close\r\n\r\n";
    // Closed at once before a reply: a failure of the upstream itself.
    door.setOpen(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(exchange(served.port(), request).startsWith("HTTP/1.1 502 "))
            << "the upstream fails";
    EXPECT_TRUE(exchange(served.port(), request).startsWith("HTTP/1.1 503 "))
        << "benched after three failures in a row: none is left";
    door.setOpen(true);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && !got.startsWith("HTTP/1.1 200")) {
        QThread::msleep(250);
        got = exchange(served.port(), request);
    }
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200")) << "re-checked live, it serves again";
    EXPECT_EQ(served.end(), 0);
    quarrix::SqliteDatabase db(pool.toStdString(), true, 1000);
    quarrix::SqliteStatement recent(db, "SELECT recent FROM entries");
    ASSERT_TRUE(recent.step());
    std::string outcomes; // live or not, newest first
    for (const std::string items = recent.text(0); outcomes.size() * 8 < items.size();)
        outcomes += items[outcomes.size() * 8];
    // Its re-check and the first check; the clients' connections are uses, kept apart.
    EXPECT_EQ(outcomes, "11") << "its re-check is recorded";
    EXPECT_EQ(db.integer("SELECT uses FROM uses"), 4) << "the three failures and the one through";
    EXPECT_EQ(db.integer("SELECT failures FROM uses"), 3);
}

TEST_F(ServeCommand, ClientsAskingForADeadTargetBenchNoUpstream)
{
    TestProxy socks(Kind::Socks5);
    checkIn(socks.address() + "\n", "socks5");
    const QByteArray closed = quarrix::test::closedLoopbackPort();
    ASSERT_FALSE(closed.isEmpty());
    ScriptedServer destination;
    destination.reply(ScriptedServer::ok("still here"), ScriptedServer::Then::Close);
    Served served({"--serve", "0", "--pool", pool});
    for (int i = 0; i < 5; ++i) {
        const QByteArray got = exchange(served.port(), "CONNECT " + closed + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(got.startsWith("HTTP/1.1 502 ")) << got.data();
        EXPECT_TRUE(got.contains("the target cannot be reached")) << got.data();
        EXPECT_FALSE(got.contains(socks.address())) << "the upstream is not named to the client";
    }
    const QByteArray got = exchange(served.port(),
                                    "CONNECT 127.0.0.1:" + QByteArray::number(destination.port()) +
                                        " HTTP/1.1\r\n\r\n",
                                    "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 39);
    EXPECT_TRUE(got.contains("still here")) << "its upstream still serves: " << got.data();
    EXPECT_EQ(served.end(), 0);
}

TEST_F(ServeCommand, AListCheckedFirstIsServedAndEachClientsOutcomeGoesToThePool)
{
    TestProxy socks(Kind::Socks5);
    const QByteArray closed = quarrix::test::closedLoopbackPort();
    ASSERT_FALSE(closed.isEmpty());
    const QString list = quarrix::test::writeFile(QDir(dir.path()), "first.txt",
                                                  socks.address() + "\n" + closed + "\n");
    ScriptedServer destination;
    for (int i = 0; i < 2; ++i)
        destination.reply(ScriptedServer::ok("checked first"), ScriptedServer::Then::Close);
    const QByteArray target = "127.0.0.1:" + QByteArray::number(destination.port());
    const QByteArray connect = "CONNECT " + target + " HTTP/1.1\r\n\r\n";
    const QByteArray get = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
    const QStringList checking{"--check-list",    list,          "--judge",
                               judge.url(),       "--judge-key", judge.keyFile(),
                               "--check-private", "--protocols", "socks5"};
    {
        // No pool given: the live finds are held in memory, and no file is written, in the
        // temporary folder or beside the list.
        QTemporaryDir tmp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        Served served(QStringList{"--serve", "0"} + checking, environment);
        EXPECT_TRUE(served.line().endsWith(" with 1 upstream")) << served.line().data();
        EXPECT_TRUE(exchange(served.port(), connect, get, 39).contains("checked first"));
        const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
        EXPECT_EQ(QDir(tmp.path()).entryList(all).join(' ').toStdString(), "") << "while it serves";
        EXPECT_EQ(QDir(dir.path()).entryList(all).join(' ').toStdString(), "first.txt");
        EXPECT_EQ(served.end(), 0);
    }
    Served pooled(QStringList{"--serve", "0", "--pool", pool} + checking);
    EXPECT_TRUE(pooled.line().endsWith(" with 1 upstream")) << pooled.line().data();
    EXPECT_TRUE(exchange(pooled.port(), connect, get, 39).contains("checked first"));
    EXPECT_EQ(pooled.end(), 0);
    quarrix::SqliteDatabase db(pool.toStdString(), true, 1000);
    EXPECT_EQ(db.integer("SELECT count(*) FROM checks"), 2) << "the check's two";
    EXPECT_EQ(db.integer("SELECT count(*) FROM uses u JOIN entries e ON e.id = u.entry WHERE "
                         "substr(e.recent, 1, 1) = '1' AND uses = 1 AND failures = 0"),
              1)
        << "the client's connection through the live one, a use";
}

TEST_F(ServeCommand, HttpsGoesEndToEndThroughATunnelWithTheCertificateCheckedByTheClient)
{
    TestProxy socks(Kind::Socks5);
    TestProxy connect(Kind::Connect);
    checkIn(socks.address() + "\n" + connect.address() + "\n", "socks5,https");
    const quarrix::test::TlsIdentity identity = quarrix::test::TestCertificates::get().loopback();
    ScriptedServer secure(&identity);
    for (int i = 0; i < 4; ++i)
        secure.reply(ScriptedServer::ok("over TLS"), ScriptedServer::Then::Close);
    Served served({"--serve", "0", "--pool", pool});
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(
        QSslCertificate::fromPath(quarrix::test::TestCertificates::get().authorityFile()));
    // Each client protocol, each upstream in turn.
    for (const auto kind : {QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy,
                            QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy}) {
        SCOPED_TRACE(kind == QNetworkProxy::HttpProxy ? "CONNECT" : "SOCKS5");
        QSslSocket client;
        client.setProxy(QNetworkProxy(kind, "127.0.0.1", served.port()));
        client.setSslConfiguration(tls);
        client.connectToHostEncrypted("127.0.0.1", secure.port());
        ASSERT_TRUE(client.waitForEncrypted(10000)) << client.errorString().toStdString();
        EXPECT_TRUE(client.sslHandshakeErrors().isEmpty()) << "the certificate checked out";
        client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && !got.contains("over TLS")) {
            client.waitForReadyRead(500);
            got += client.readAll();
        }
        EXPECT_TRUE(got.startsWith("HTTP/1.1 200")) << got.data();
        EXPECT_TRUE(got.contains("over TLS")) << got.data();
    }
    // A client that trusts no such authority is refused by its own check, not by the server.
    QSslSocket doubting;
    doubting.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", served.port()));
    QSslConfiguration none = QSslConfiguration::defaultConfiguration();
    none.setCaCertificates({});
    doubting.setSslConfiguration(none);
    doubting.connectToHostEncrypted("127.0.0.1", secure.port());
    EXPECT_FALSE(doubting.waitForEncrypted(10000));
    EXPECT_FALSE(doubting.sslHandshakeErrors().isEmpty());
    doubting.abort();
    EXPECT_EQ(served.end(), 0);
}

TEST_F(ServeCommand, AHeadTooLargeIsRefusedAndCtrlCOrSigtermEndsOpenTunnelsWithinItsGrace)
{
    TestProxy socks(Kind::Socks5);
    checkIn(socks.address() + "\n", "socks5");
    ScriptedServer destination; // keeps every connection open
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "Ctrl-C" : "SIGTERM");
        Served served({"--serve", "0", "--pool", pool});
        const QByteArray large =
            "GET http://127.0.0.1/ HTTP/1.1\r\nX: " + QByteArray(100 * 1024, 'a');
        EXPECT_TRUE(exchange(served.port(), large).startsWith("HTTP/1.1 431 ")) << "a 100 KB head";

        QTcpSocket tunnel;
        tunnel.connectToHost(QHostAddress::LocalHost, served.port());
        ASSERT_TRUE(tunnel.waitForConnected(5000));
        const QByteArray target = "127.0.0.1:" + QByteArray::number(destination.port());
        tunnel.write("CONNECT " + target + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(tunnel.waitForReadyRead(5000));
        EXPECT_TRUE(tunnel.readAll().startsWith("HTTP/1.1 200 "));
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(served.end(signal), 0) << "the tunnel held open, it still ends normally";
        EXPECT_GE(clock.elapsed(), 4500) << "the open tunnel was given its grace";
        EXPECT_LT(clock.elapsed(), 9000) << "within the grace of 5 s and a little";
    }
}

} // namespace
