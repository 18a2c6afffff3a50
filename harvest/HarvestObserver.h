#pragma once

#include <QString>

namespace quarrix {

// How one line of a harvest ended.
struct LineOutcome {
    int index = 0;
    QString address; // fetched first, after the relative-line rules; else the line itself
    bool ok = false;
    int status = 0;      // the last HTTP status, when an answer came
    bool cached = false; // a 304 answered: the body is the one kept from before
    QString reason;      // why the line failed
    qint64 bodyBytes = 0;
    int finds = 0;
    qint64 milliseconds = 0;
};

// Where a harvest of several fetches at once stands.
struct HarvestProgress {
    int done = 0;
    int count = 0;
    int failed = 0;
    int finds = 0;
    int inFlight = 0;
};

// What a front end may want to show while a harvest goes on. Called on the harvest's thread,
// line after line in their order.
class HarvestObserver {
public:
    virtual ~HarvestObserver() = default;
    // The line as read, and the address it is fetched from (after the relative-line rules;
    // the line itself when it names none).
    virtual void lineStarted(int /*index*/, int /*count*/, const QString& /*url*/,
                             const QString& /*address*/)
    {
    }
    // A line's page, fetched and decoded, before its finds are searched.
    virtual void pageFetched(int /*index*/, const QString& /*text*/) {}
    // How the line ended, its finds handed on.
    virtual void lineDone(const LineOutcome& /*outcome*/) {}
    // With several fetches at once, whenever a fetch ends.
    virtual void progress(const HarvestProgress& /*where*/) {}
};

} // namespace quarrix
