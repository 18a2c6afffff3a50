#include "cli/LineProgress.h"

#include "cli/LineReport.h"
#include "cli/OutputBuffer.h"

#include <utility>

namespace quarrix {

LineProgress::LineProgress(Settings settings) : s_(std::move(settings)) {}

void LineProgress::lineStarted(int index, int count, const QString&, const QString& address)
{
    if (!s_.progress || !s_.oneAtATime)
        return;
    std::fprintf(s_.progress, "[%d/%d] %s ", index + 1, count, address.toLocal8Bit().constData());
    std::fflush(s_.progress);
}

void LineProgress::lineDone(const LineOutcome& outcome)
{
    if (s_.output && !s_.output->flush() && s_.onWriteFailure)
        s_.onWriteFailure();
    if (s_.progress && s_.oneAtATime) {
        if (outcome.ok)
            std::fprintf(s_.progress, "%d %s\n", outcome.finds,
                         outcome.finds == 1 ? "find" : "finds");
        else
            std::fprintf(s_.progress, "failed: %s\n", outcome.reason.toLocal8Bit().constData());
    }
    if (s_.report)
        s_.report->row(outcome);
}

void LineProgress::progress(const HarvestProgress& where)
{
    if (!s_.progress || s_.oneAtATime)
        return;
    std::fprintf(s_.progress, "\r[%d/%d] %d failed, %d %s, %d in flight\033[K", where.done,
                 where.count, where.failed, where.finds, where.finds == 1 ? "find" : "finds",
                 where.inFlight);
    std::fflush(s_.progress);
    shown_ = true;
}

void LineProgress::finish()
{
    if (shown_)
        std::fputc('\n', s_.progress);
}

} // namespace quarrix
