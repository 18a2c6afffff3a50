#pragma once

#include "cli/CommandLine.h"

#include <cstdio>

namespace quarrix {

// Serves as a rotating proxy at line.serveAddress and line.servePort over the entries of
// line.pool live at their last check (and wanted by line's filters); prints where it listens
// and how many upstreams it has to out, then serves until Ctrl-C or SIGTERM, letting open
// connections go on for up to 5 seconds. Returns 0, or 2 when the pool cannot be read or the
// server cannot listen there.
int runServe(const CommandLine& line, std::FILE* out, std::FILE* err);

} // namespace quarrix
