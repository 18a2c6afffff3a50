#pragma once

#include "cli/ReportFile.h"
#include "cli/SourceYield.h"
#include "harvest/HarvestObserver.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace quarrix {

// The per-line report of a harvest: a tab-separated file with a header row, then one row a
// line in line order: its number from 1, the address fetched (the first, when it redirected),
// ok, cached (a 304 answered, the kept body reused) or failed, the HTTP status or the reason,
// the bytes of the body, the finds, milliseconds, and what the source yielded: its distinct
// addresses, the new ones (not in the pool before the run; empty without a pool) and the live
// ones after a check (empty without one): those live through the check, whatever the output's
// filters let through.
class LineReport {
public:
    // Throws Failure when the file cannot be created. With yield, each line's tally is taken
    // from it as the line ends; with afterCheck, the rows wait for the check's live finds.
    LineReport(const std::string& path, SourceYield* yield = nullptr, bool afterCheck = false);
    // Rows still waiting for a check that did not end are written without their live ones.
    ~LineReport();
    LineReport(const LineReport&) = delete;
    LineReport& operator=(const LineReport&) = delete;

    void row(const LineOutcome& outcome);
    // Writes out what is left, the live finds counted when the rows waited for them; throws
    // Failure when not all of it could be written.
    void finish(const std::unordered_set<std::uint64_t>* live = nullptr);

private:
    struct Row {
        LineOutcome outcome;
        SourceTally tally;
    };
    void write(const Row& row, const std::unordered_set<std::uint64_t>* live);

    ReportFile file_;
    SourceYield* yield_;
    bool afterCheck_;
    std::vector<Row> rows_; // waiting for the check
};

} // namespace quarrix
