#pragma once

#include "MatchMode.h"

#include <QString>

#include <atomic>

namespace quarrix {

class HttpClient;
class Lines;

// What a front end may want to show while a harvest goes on. Called on the harvest's thread.
class HarvestObserver {
public:
    virtual ~HarvestObserver() = default;
    virtual void lineStarted(int /*index*/, int /*count*/, const QString& /*url*/) {}
    virtual void pageFetched(int /*index*/, const QString& /*text*/) {}
    virtual void lineFetched(int /*index*/, int /*finds*/) {}
    virtual void lineFailed(int /*index*/, const QString& /*reason*/) {}
};

// One pass over the sites list: the count is taken once, then every line is read as it reads
// at that moment, fetched, and its finds appended to results. A line that cannot be read or
// fetched costs only itself. Once stop is set no further line is read and nothing more is
// appended. Pages are searched by the given matching mode. Returns true when every line was
// worked (no stop).
bool harvestSites(Lines& sites, Lines& results, HttpClient& client, const std::atomic<bool>& stop,
                  HarvestObserver* observer = nullptr, MatchMode mode = MatchMode::Classic);

} // namespace quarrix
