#pragma once

#include "tests/support/HarvestBinary.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <signal.h>

namespace quarrix::test {

// A server run in the background: its address once it says where it listens.
class Served {
public:
    explicit Served(const QStringList& args, const QProcessEnvironment& environment =
                                                 QProcessEnvironment::systemEnvironment())
    {
        process_.setProcessEnvironment(environment);
        process_.start(quarrix::test::harvestBinary(), args);
        if (process_.waitForReadyRead(10000)) {
            line_ = process_.readLine().trimmed();
            const QList<QByteArray> words = line_.split(' ');
            if (words.size() > 2)
                address_ = words[2];
        }
    }
    ~Served()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    const QByteArray& line() const { return line_; }
    // Standard error, once it has ended.
    QByteArray errors() { return process_.readAllStandardError(); }
    quint16 port() const { return static_cast<quint16>(address_.split(':').value(1).toUInt()); }
    // SIGTERM (or another signal); its exit status.
    int end(int signal = SIGTERM)
    {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(10000))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QByteArray line_;
    QByteArray address_;
};

} // namespace quarrix::test
