#pragma once

#include "cli/FindWriter.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quarrix {

// Prints the finds of each file, read as ISO-8859-1 bytes, one a line, as options ask. A file
// that cannot be read is named on err and the others are still scanned. Returns the exit
// status: 0, or 2 when any file could not be read, the finds could not be written or the pool
// (when poolPath names one) could not be used; every find that is an address is recorded in
// the pool with its file.
int runScan(const std::vector<std::string>& files, const FindOptions& options, std::FILE* out,
            std::FILE* err, const std::string& poolPath = {});

} // namespace quarrix
