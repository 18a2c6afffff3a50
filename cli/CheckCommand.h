#pragma once

#include "cli/CommandLine.h"

#include <cstdio>

namespace quarrix {

// Checks finds through the judge of line and prints the live ones to out, in the order of the
// finds, in line's format: the distinct finds of a harvest or a scan (line.check), or the
// ip:port lines of line.checkList. The judge is asked first, directly, for the requester's
// own address. Progress goes to err when `progress` is set. Ctrl-C and SIGTERM end the check
// at once and print the live ones found so far. Returns the exit status: 0 when every find
// was checked, 2 when a file cannot be read or written or the judge cannot be used, 128 and
// the signal's number after a signal.
int runCheck(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err);

// Runs a judge at line.judgeAddress and line.judgePort, prints its URL to out, and serves until
// Ctrl-C or SIGTERM. Returns 0, or 2 when it cannot listen there.
int runJudgeServer(const CommandLine& line, std::FILE* out, std::FILE* err);

} // namespace quarrix
