// The client against a web server we did not write: Python's http.server, which answers
// HTTP/1.0 and closes the connection after every response.
#include "http/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "harvest/ExtractAddresses.h"
#include "lists/MemoryLineList.h"
#include "tests/support/ListLines.h"
#include "tests/support/ScriptedServer.h"

using namespace quarrix;

namespace {

TEST(PythonHttpServer, PagesAreFetchedOneConnectionEach)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QFile::copy(QUARRIX_FIXTURES "/proxy-table.html", root.filePath("list.html")));
    QDir(root.path()).mkdir("sub");
    QFile second(root.filePath("sub/plain.txt"));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.write("10.9.8.7:3128\n10.9.8.6:8080\n");
    second.close();

    const quint16 port = test::unusedPort();
    QProcess server;
    server.setWorkingDirectory(root.path());
    server.start("python3", {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port)});
    ASSERT_TRUE(server.waitForStarted(10000));
    // Wait until it listens, at most five seconds.
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", port);
        up = probe.waitForConnected(200);
        if (!up)
            QThread::msleep(50);
    }
    ASSERT_TRUE(up) << "python3 -m http.server did not start";

    HttpClient client;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    MemoryLineList results;
    ExtractAddresses(client.get(base + "/list.html"), results);
    ExtractAddresses(client.get("sub/plain.txt"), results);
    EXPECT_THROW(client.get("/missing.html"), std::exception);
    ExtractAddresses(client.get("/sub/plain.txt"), results);

    EXPECT_EQ(test::linesOf(results),
              (QStringList{"192.168.10.20:8080", "10.0.0.5:3128", "10.9.8.7:3128", "10.9.8.6:8080",
                           "10.9.8.7:3128", "10.9.8.6:8080"}));
    server.terminate();
    server.waitForFinished(5000);
}

} // namespace
