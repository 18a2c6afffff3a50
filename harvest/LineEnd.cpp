#include "harvest/LineEnd.h"

#include "harvest/ExtractAddresses.h"
#include "http/HttpClient.h"
#include "match/FindSink.h"

namespace quarrix {

void noteFetch(LineOutcome& outcome, const HttpClient& client)
{
    outcome.status = client.lastFetch().status;
    outcome.bodyBytes = client.lastFetch().bodyBytes;
}

void noteTime(LineOutcome& outcome, LineClock::time_point started)
{
    outcome.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(LineClock::now() - started).count();
}

bool endLine(LineOutcome& outcome, const QString& page, FindSink& finds, HarvestObserver* observer,
             const std::function<bool()>& stop, MatchMode mode,
             std::optional<LineClock::time_point> started)
{
    if (outcome.ok) {
        if (observer)
            observer->pageFetched(outcome.index, page);
        if (stop && stop())
            return false;
        finds.setSource(outcome.address.toStdString());
        outcome.finds = ExtractAddresses(page, finds, stop, mode);
    }
    if (started)
        noteTime(outcome, *started);
    if (observer)
        observer->lineDone(outcome);
    return true;
}

} // namespace quarrix
