#pragma once

#include "tests/support/HarvestBinary.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>

namespace quarrix::test {

// The tool's judge, run as `quarrix-harvest --judge-server 0`, for as long as the test.
class JudgeProcess {
public:
    explicit JudgeProcess(const QStringList& more = {})
    {
        process_.start(quarrix::test::harvestBinary(),
                       QStringList{"--judge-server", "0", "--judge-key", keyFile()} + more);
        if (process_.waitForReadyRead(10000))
            url_ = QString::fromUtf8(process_.readLine().trimmed());
    }
    ~JudgeProcess()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(10000);
    }
    QString url() const { return url_; }
    QProcess& process() { return process_; }
    // Made by the judge on its start.
    QString keyFile() const { return keyDir_.filePath("judge.key"); }

private:
    QTemporaryDir keyDir_;
    QProcess process_;
    QString url_;
};

} // namespace quarrix::test
