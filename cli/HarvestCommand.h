#pragma once

#include "cli/CommandLine.h"

#include <cstdio>
#include <string>

namespace quarrix {

class Lines;

// Harvests every line of the sites file (the operand of line: a file, or "-" for standard
// input), with the fetch settings of line, and prints the finds to out as its find options
// ask, each page's as soon as it is done. Progress goes to err when `progress` is set. Ctrl-C
// and SIGTERM stop the run like the window's Stop. Returns the exit status: 0 when the list
// was worked through, 2 when the sites file cannot be read or the finds cannot be written (the
// run ends there), 128 and the signal's number when a signal stopped it (130 for Ctrl-C, 143
// for SIGTERM).
int runHarvest(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err);

// Reads the sites file named by operand (a file, or "-" for standard input) into sites as the
// window's Open reads a file. False, with the reason told on err, when it cannot be read.
bool readSites(const std::string& operand, Lines& sites, std::FILE* err);

} // namespace quarrix
