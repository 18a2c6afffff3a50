#pragma once

#include <QString>

#include <functional>

namespace quarrix {

class Lines;

// Finds appended to the results list in one user-interface step.
inline constexpr int kAppendBatch = 1024;

// Appends every find in pageText to results, in page order, in batches of kAppendBatch.
// A batch is dropped, and the search ends, once stopRequested answers true. Returns how many
// finds were appended.
int ExtractAddresses(const QString& pageText, Lines& results,
                     const std::function<bool()>& stopRequested = {});

} // namespace quarrix
