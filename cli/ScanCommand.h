#pragma once

#include "cli/FindWriter.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quarrix {

// Files are read this much at a time, so that the text is scanned while it is in the cache and
// a large file costs no more memory than a small one.
inline constexpr std::size_t kScanChunk = std::size_t{1} << 20;

// Prints the finds of each file, read as ISO-8859-1 bytes, one a line, as options ask. A file
// that cannot be read is named on err and the others are still scanned. Returns the exit
// status: 0, or 2 when any file could not be read.
int runScan(const std::vector<std::string>& files, const FindOptions& options, std::FILE* out,
            std::FILE* err);

// Hands the finds of each file to sink, matched by mode, each file's path as their source. A
// file that cannot be read is named on err (after beforeMessage, which may flush what the sink
// has printed) and the others are still scanned. Returns 0, or 2 when any file could not be
// read.
int scanFiles(const std::vector<std::string>& files, MatchMode mode, FindSink& sink,
              const std::function<void()>& beforeMessage, std::FILE* err);

} // namespace quarrix
