#pragma once

#include "harvest/ListSink.h"
#include "match/MatchMode.h"
#include "match/SearchText.h"

#include <QString>

#include <functional>

namespace quarrix {

class FindSink;
class Lines;

// Hands every find in pageText to results, in page order, then flushes it: each classic find
// as the page writes it, each strict or cells find as a.b.c.d:port without leading zeros.
// stopRequested is asked after every kScanPiece characters searched and every
// kFindsBetweenStopChecks finds; once it answers true the search ends. Returns how many finds
// the page gave.
int ExtractAddresses(const QString& pageText, FindSink& results,
                     const std::function<bool()>& stopRequested = {},
                     MatchMode mode = MatchMode::Classic);

// The same, appended to a results list in batches of kAppendBatch (ListSink): stopRequested
// is also asked before each batch, and once it answers true the batch is dropped and the
// search ends. Returns how many finds were appended.
int ExtractAddresses(const QString& pageText, Lines& results,
                     const std::function<bool()>& stopRequested = {},
                     MatchMode mode = MatchMode::Classic);

} // namespace quarrix
