#pragma once

#include "harvest/HarvestObserver.h"

#include <cstdio>
#include <functional>

namespace quarrix {

class LineReport;
class OutputBuffer;

// What the command line makes of a harvest's lines as they end: each page's finds sent on at
// once, so that a reader at the other end of a pipe need not wait for the pages after it; the
// per-line report; and the progress on a terminal, a line each with one fetch at a time, one
// line kept up to date with several.
class LineProgress final : public HarvestObserver {
public:
    struct Settings {
        std::FILE* progress = nullptr;  // null: none shown
        bool oneAtATime = true;         // a progress line for each line, else one kept up to date
        OutputBuffer* output = nullptr; // the finds printed, or null
        LineReport* report = nullptr;
        std::function<void()> onWriteFailure; // ends the run once the finds cannot be written
    };

    explicit LineProgress(Settings settings);

    // Shows the address that is fetched, after the relative-line rules, not the raw line.
    void lineStarted(int index, int count, const QString& url, const QString& address) override;
    void lineDone(const LineOutcome& outcome) override;
    void progress(const HarvestProgress& where) override;
    // Ends the line kept up to date.
    void finish();

private:
    Settings s_;
    bool shown_ = false;
};

} // namespace quarrix
