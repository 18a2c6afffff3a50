#include "tests/support/ScriptedServer.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using quarrix::test::ScriptedServer;

namespace {

TEST(CloseDuringRun, ClosingTheWindowEndsTheProgramAtOnce)
{
    ScriptedServer server;
    // The page never comes: the worker sits in a fetch with a long read time-out.
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1.1.1.1:1",
                 ScriptedServer::Then::Stall);

    QProcess tool;
    tool.start(QStringLiteral(QUARRIX_CLOSE_HELPER), {server.url("/slow") + "\r\n"});
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    tool.write("close\n");
    ASSERT_TRUE(tool.waitForReadyRead(10000));
    EXPECT_EQ(tool.readLine().trimmed(), "closing");

    QElapsedTimer sinceClose;
    sinceClose.start();
    // A hang would last the read time-out (30 s); a few seconds tell the two apart on a busy
    // machine.
    const bool ended = tool.waitForFinished(10000);
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    ASSERT_TRUE(ended) << "still running " << sinceClose.elapsed() << " ms after the close";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    const QByteArray errors = tool.readAllStandardError();
    EXPECT_FALSE(errors.contains("Destroyed while thread")) << errors.toStdString();
}

} // namespace
