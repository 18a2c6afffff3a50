#pragma once

#include "FindWriter.h"

#include <cstdio>
#include <string>

namespace quarrix {

// Harvests every line of the sites file (or standard input for "-") and prints the finds to
// out, one a line, as `finds` asks, each page's as soon as it is done. Progress goes to err when
// `progress` is set. Ctrl-C and SIGTERM stop the run like the window's Stop. Returns the exit
// status: 0 when the list was worked through, 2 when the sites file cannot be read or the finds
// cannot be written (the run ends there), 128 and the signal's number when a signal stopped it (130
// for Ctrl-C, 143 for SIGTERM).
int runHarvest(const std::string& sitesFile, bool progress, std::FILE* out, std::FILE* err,
               const FindOptions& finds = {});

} // namespace quarrix
