#pragma once

#include "harvest/HarvestObserver.h"
#include "match/MatchMode.h"

#include <chrono>
#include <functional>

namespace quarrix {

class FindSink;
class HttpClient;

// How a line ends, the same in both harvest loops.

// What the client's fetch of the line got, and how long the line took so far.
void noteFetch(LineOutcome& outcome, const HttpClient& client,
               std::chrono::steady_clock::time_point started);

// Ends a line: a fetched page's finds go to the sink, its source the address fetched, unless
// stop came first; then the observer hears how the line went. False when stop came before
// the page was searched: the line did not end, and the observer hears nothing of it.
bool endLine(LineOutcome& outcome, const QString& page, FindSink& finds, HarvestObserver* observer,
             const std::function<bool()>& stop, MatchMode mode);

} // namespace quarrix
