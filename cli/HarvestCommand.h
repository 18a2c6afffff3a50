#pragma once

#include <cstdio>
#include <string>

namespace quarrix {

// Harvests every line of the sites file (or standard input for "-") and prints the finds to
// out, one a line. Progress goes to err when `progress` is set. Ctrl-C stops the run like the
// window's Stop. Returns the exit status: 0 when the list was worked through, 2 when the sites
// file cannot be read or the finds cannot be written (the run ends there), 130 when stopped.
int runHarvest(const std::string& sitesFile, bool progress, std::FILE* out, std::FILE* err);

} // namespace quarrix
