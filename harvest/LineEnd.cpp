/*
 * Closes one harvest line. noteFetch copies the client's last fetch figures and noteTime the
 * elapsed milliseconds. endLine converts list-format bodies, searches the page or list text for
 * finds, and reports to the observer.
 */
#include "harvest/LineEnd.h"

#include "base/Failure.h"
#include "harvest/ExtractAddresses.h"
#include "http/HttpClient.h"
#include "match/FindSink.h"

namespace quarrix {

void noteFetch(LineOutcome& outcome, const HttpClient& client)
{
    outcome.status = client.lastFetch().status;
    outcome.bodyBytes = client.lastFetch().bodyBytes;
    outcome.cached = client.lastFetch().cached;
}

void noteTime(LineOutcome& outcome, LineClock::time_point started)
{
    outcome.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(LineClock::now() - started).count();
}

bool endLine(LineOutcome& outcome, const QString& page, FindSink& finds, HarvestObserver* observer,
             const std::function<bool()>& stop, const PageReading& reading,
             std::optional<LineClock::time_point> started)
{
    const SourceKind* kind = reading.kindOf(outcome.index);
    QString listed;
    // Only a fetched line whose source kind names a non-page format is converted; a Failure there
    // fails the line, so its finds are never searched.
    if (outcome.ok && kind && kind->format.kind != ListFormat::Kind::Page) {
        try {
            listed = listText(kind->format, page);
        } catch (const Failure& f) {
            outcome.ok = false;
            outcome.reason = QString::fromUtf8(f.what());
        }
    }
    if (outcome.ok) {
        if (observer)
            observer->pageFetched(outcome.index, page);
        // Checked after pageFetched, so a stop ends the line before the search and the observer
        // never gets lineDone.
        if (stop && stop())
            return false;
        finds.setProtocol(kind ? kind->protocol : std::string_view());
        finds.setSource(outcome.address.toStdString());
        const bool isList = kind && kind->format.kind != ListFormat::Kind::Page;
        outcome.finds = ExtractAddresses(isList ? listed : page, finds, stop, reading.match);
    }
    if (started)
        noteTime(outcome, *started);
    if (observer)
        observer->lineDone(outcome);
    return true;
}

} // namespace quarrix
