#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace quarrix::test {

// The quarrix-harvest the command-line tests run: the one built beside them, or another build
// of it named by QUARRIX_HARVEST_BIN (the ThreadSanitizer run uses that).
inline QString harvestBinary()
{
    const QByteArray other = qgetenv("QUARRIX_HARVEST_BIN");
    return other.isEmpty() ? QStringLiteral(QUARRIX_HARVEST_BIN) : QString::fromLocal8Bit(other);
}

// Writes bytes to the file name in dir, for a run to read; returns its path.
inline QString writeFile(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// What a run wrote to the file name in dir, or "<missing>".
inline QByteArray readFile(const QDir& dir, const QString& name)
{
    QFile file(dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// How a run of quarrix-harvest ended, and all it printed.
struct Outcome {
    int status = -1; // the exit status; -1 when it did not exit by itself
    QByteArray out;
    QByteArray err;
};

// Waits for the started process to end, a failure of the test when it takes longer.
inline Outcome outcomeOf(QProcess& process, int timeoutMs = 60000)
{
    EXPECT_TRUE(process.waitForFinished(timeoutMs));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Runs quarrix-harvest with args to its end.
inline Outcome runHarvest(const QStringList& args)
{
    QProcess process;
    process.start(harvestBinary(), args);
    return outcomeOf(process);
}

} // namespace quarrix::test
