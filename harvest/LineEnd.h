#pragma once

#include "harvest/HarvestObserver.h"
#include "harvest/PageReading.h"

#include <chrono>
#include <functional>
#include <optional>

namespace quarrix {

class FindSink;
class HttpClient;

// How a line ends, the same in both harvest loops.

using LineClock = std::chrono::steady_clock;

// What the client's fetch of the line got.
void noteFetch(LineOutcome& outcome, const HttpClient& client);
// How long the line has taken since it started.
void noteTime(LineOutcome& outcome, LineClock::time_point started);

// Ends a line: a fetched page's finds go to the sink, its source the address fetched and the
// protocol its line names, unless stop came first (a body that is not what its line's format
// says fails the line instead); then the observer hears how the line went, with the time it took
// when started is given (one line after another, a line's time is its fetch and its search). False
// when stop came before the page was searched: the line did not end, and the observer hears
// nothing more of it.
bool endLine(LineOutcome& outcome, const QString& page, FindSink& finds, HarvestObserver* observer,
             const std::function<bool()>& stop, const PageReading& reading,
             std::optional<LineClock::time_point> started = std::nullopt);

} // namespace quarrix
