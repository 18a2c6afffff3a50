// The client against a web server we did not write: Python's http.server, which answers
// HTTP/1.0 and closes the connection after every response.
#include "harvest/ExtractAddresses.h"
#include "http/HttpClient.h"
#include "lists/MemoryLineList.h"
#include "tests/support/FetchFailure.h"
#include "tests/support/ListLines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

// Starts python3 -m http.server in root on a port the system picks, and returns the port: the
// server says which in its first line, written once it listens. 0 when it did not say so.
quint16 startServer(QProcess& server, const QString& root)
{
    server.setWorkingDirectory(root);
    // Unbuffered, or the line waits in the pipe until the server ends.
    server.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"});
    if (!server.waitForStarted(10000))
        return 0;
    QByteArray said;
    while (!said.contains('\n') && server.waitForReadyRead(10000))
        said += server.readAllStandardOutput();
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    const QRegularExpressionMatch port =
        QRegularExpression(" port (\\d+) ").match(QString::fromLatin1(said));
    return port.hasMatch() ? port.captured(1).toUShort() : 0;
}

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

    QProcess server;
    const quint16 port = startServer(server, root.path());
    ASSERT_NE(port, 0) << "python3 -m http.server did not start: "
                       << server.readAllStandardError().toStdString();

    HttpClient client;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    MemoryLineList results;
    ExtractAddresses(client.get(base + "/list.html"), results);
    ExtractAddresses(client.get("sub/plain.txt"), results);
    EXPECT_EQ(test::failureOf(client, "/missing.html"), "status 404");
    ExtractAddresses(client.get("/sub/plain.txt"), results);

    EXPECT_EQ(test::linesOf(results),
              (QStringList{"192.168.10.20:8080", "10.0.0.5:3128", "10.9.8.7:3128", "10.9.8.6:8080",
                           "10.9.8.7:3128", "10.9.8.6:8080"}));
    server.terminate();
    server.waitForFinished(5000);
}

} // namespace
