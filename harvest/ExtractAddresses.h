#pragma once

#include "MatchMode.h"

#include <QString>

#include <functional>

namespace quarrix {

class Lines;

// Finds appended to the results list in one user-interface step.
inline constexpr int kAppendBatch = 1024;

// Appends every find in pageText to results, in page order, in batches of kAppendBatch: each
// classic find as the page writes it, each strict or cells find as a.b.c.d:port without
// leading zeros. A batch is dropped, and the search ends, once stopRequested answers true.
// Returns how many finds were appended.
int ExtractAddresses(const QString& pageText, Lines& results,
                     const std::function<bool()>& stopRequested = {},
                     MatchMode mode = MatchMode::Classic);

} // namespace quarrix
