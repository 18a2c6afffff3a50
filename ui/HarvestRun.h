#pragma once

#include "harvest/HarvestObserver.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quarrix {

class HttpClient;
class Lines;
class TPotok;

// The state of the current harvest run; the program holds one.
struct THarvestRun {
    // Made by Start; the worker releases it when it leaves its loop. Stop reaches it from the
    // user-interface thread to cancel the fetch in progress, hence the lock.
    std::shared_ptr<quarrix::HttpClient> HttpClient;
    std::mutex clientLock;
    TPotok* Worker = nullptr;
    std::atomic<int> SiteIndex = 0;
    QString CurrentUrl; // written by the worker only
    std::atomic<bool> stopRequested = false;

    // Stop: no further line, nothing more appended; the fetch in progress fails at once.
    void requestStop();
    void releaseClient();
};

// The harvest worker: its thread body goes through the sites list once, keeping the run's
// record of the line being worked and the page fetched last as the loop goes.
class TPotok final : public QThread, private HarvestObserver {
    Q_OBJECT

public:
    using Notice = std::function<void(TPotok*)>;

    // Made running. Its two notices reach receiver, on receiver's thread, in this order:
    // onRunFinished when every line has been worked (not after a stop or an error), then
    // onEnded once the thread has ended, whatever ended it. Both are connected before the
    // thread starts, so that neither is lost however fast the run ends. The worker is a child
    // of receiver.
    TPotok(THarvestRun& run, Lines& sites, Lines& results, QObject* receiver, Notice onRunFinished,
           Notice onEnded);

    QString html; // the text of the page fetched last

signals:
    // The run-finished notice: every line has been worked. Sent, not waited for.
    void runFinished();

protected:
    void run() override { Execute(); }

private:
    void Execute();
    void lineStarted(int index, int count, const QString& url, const QString& address) override;
    void pageFetched(int index, const QString& text) override;

    THarvestRun& run_;
    Lines& sites_;
    Lines& results_;
};

} // namespace quarrix
