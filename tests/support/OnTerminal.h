#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <pty.h>
#include <unistd.h>

namespace quarrix::test {

// Runs a program with its standard error on a terminal of its own, as a user's shell would;
// returns what it wrote there, line ends as "\n". The process is left finished for its exit
// code and standard output.
inline QByteArray runWithErrorsOnTerminal(QProcess& process, const QString& program,
                                          const QStringList& args, int timeoutMs = 30000)
{
    int terminal = -1;
    int side = -1;
    if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0)
        return "<no terminal>";
    process.setChildProcessModifier([side] { ::dup2(side, STDERR_FILENO); });
    process.start(program, args);
    const bool finished = process.waitForFinished(timeoutMs);
    ::close(side);
    QByteArray written;
    char chunk[4096];
    for (ssize_t n; (n = ::read(terminal, chunk, sizeof chunk)) > 0;)
        written.append(chunk, n);
    ::close(terminal);
    return finished ? written.replace("\r\n", "\n") : QByteArray("<did not finish>");
}

} // namespace quarrix::test
