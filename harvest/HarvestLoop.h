#pragma once

#include "match/MatchMode.h"

#include <QString>

#include <atomic>

namespace quarrix {

class HttpClient;
class Lines;

// How one line of a harvest ended.
struct LineOutcome {
    int index = 0;
    QString address; // fetched first, after the relative-line rules; else the line itself
    bool ok = false;
    int status = 0; // the last HTTP status, when an answer came
    QString reason; // why the line failed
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
    virtual void pageFetched(int /*index*/, const QString& /*text*/) {}
    virtual void lineFetched(int /*index*/, int /*finds*/) {}
    virtual void lineFailed(int /*index*/, const QString& /*reason*/) {}
    // After lineFetched or lineFailed.
    virtual void lineDone(const LineOutcome& /*outcome*/) {}
    // With several fetches at once, whenever a fetch ends.
    virtual void progress(const HarvestProgress& /*where*/) {}
};

// One pass over the sites list: the count is taken once, then every line is read as it reads
// at that moment, fetched, and its finds appended to results. A line that cannot be read or
// fetched costs only itself. Once stop is set no further line is read and nothing more is
// appended. Pages are searched by the given matching mode. Returns true when every line was
// worked (no stop).
bool harvestSites(Lines& sites, Lines& results, HttpClient& client, const std::atomic<bool>& stop,
                  HarvestObserver* observer = nullptr, MatchMode mode = MatchMode::Classic);

} // namespace quarrix
