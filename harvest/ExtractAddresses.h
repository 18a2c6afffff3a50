#pragma once

#include "match/MatchMode.h"

#include <QString>

#include <cstddef>
#include <functional>

namespace quarrix {

class Lines;

// Finds appended to the results list in one user-interface step.
inline constexpr int kAppendBatch = 1024;

// Characters of page text searched between two looks at the stop request.
inline constexpr std::ptrdiff_t kScanPiece = std::ptrdiff_t{4} << 20;

// Appends every find in pageText to results, in page order, in batches of kAppendBatch: each
// classic find as the page writes it, each strict or cells find as a.b.c.d:port without
// leading zeros. stopRequested is asked before each batch is appended and after every
// kScanPiece characters searched; once it answers true the batch is dropped and the search
// ends. Returns how many finds were appended.
int ExtractAddresses(const QString& pageText, Lines& results,
                     const std::function<bool()>& stopRequested = {},
                     MatchMode mode = MatchMode::Classic);

} // namespace quarrix
