#pragma once

#include "cli/ReportFile.h"
#include "harvest/HarvestObserver.h"

#include <cstdio>
#include <string>

namespace quarrix {

// The per-line report of a harvest: a tab-separated file with a header row, then one row a
// line in line order: its number from 1, the address fetched (the first, when it redirected),
// ok or failed, the HTTP status or the reason, the bytes of the body, the finds, milliseconds.
class LineReport {
public:
    // Throws Failure when the file cannot be created.
    explicit LineReport(const std::string& path);

    void row(const LineOutcome& outcome);
    // Writes out what is left; throws Failure when not all of it could be written.
    void finish() { file_.finish(); }

private:
    ReportFile file_;
};

} // namespace quarrix
