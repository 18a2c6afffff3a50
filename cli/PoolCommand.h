#pragma once

#include "cli/CommandLine.h"

#include <cstdio>

namespace quarrix {

// Prints the entries of line.pool that line's filters want, best first, in line's format;
// with line.outputDir, writes the sorted files of those live at their last check too.
// Returns 0, or 2 when the pool cannot be read or the output written.
int runExport(const CommandLine& line, std::FILE* out, std::FILE* err);

// Prints what line.pool holds, counted: tab-separated tables, a blank line between them.
// Returns 0, or 2 when the pool cannot be read or the output written.
int runPoolStats(const CommandLine& line, std::FILE* out, std::FILE* err);

} // namespace quarrix
