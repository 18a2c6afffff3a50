#pragma once

#include "harvest/HarvestObserver.h"
#include "harvest/PageReading.h"

#include <atomic>

namespace quarrix {

class FindSink;
class HttpClient;
class Lines;

// One pass over the sites list, one line after another, as the window's run goes: the count
// is taken once, then every line is read as it reads at that moment, fetched, and its finds
// handed to results. A line that cannot be read or fetched costs only itself. Once stop is set
// no further line is read, and the page being searched is left within kFindsBetweenStopChecks
// finds (a ListSink hands nothing more to its list). Pages are read as reading says. Returns true
// when every line was worked (no stop).
bool harvestSites(Lines& sites, FindSink& results, HttpClient& client,
                  const std::atomic<bool>& stop, HarvestObserver* observer = nullptr,
                  const PageReading& reading = {});

} // namespace quarrix
