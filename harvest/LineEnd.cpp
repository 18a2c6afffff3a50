#include "harvest/LineEnd.h"

#include "harvest/ExtractAddresses.h"
#include "http/HttpClient.h"
#include "match/FindSink.h"

namespace quarrix {

void noteFetch(LineOutcome& outcome, const HttpClient& client,
               std::chrono::steady_clock::time_point started)
{
    outcome.status = client.lastFetch().status;
    outcome.bodyBytes = client.lastFetch().bodyBytes;
    outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
}

bool endLine(LineOutcome& outcome, const QString& page, FindSink& finds, HarvestObserver* observer,
             const std::function<bool()>& stop, MatchMode mode)
{
    if (outcome.ok) {
        if (observer)
            observer->pageFetched(outcome.index, page);
        if (stop && stop())
            return false;
        finds.setSource(outcome.address.toStdString());
        outcome.finds = ExtractAddresses(page, finds, stop, mode);
    }
    if (observer)
        observer->lineDone(outcome);
    return true;
}

} // namespace quarrix
