/*
 * Runs the harvest one line at a time: each line is read, its address resolved by the client,
 * announced to the observer, fetched, then closed through noteFetch and endLine, which search the
 * page and report the outcome. One stop flag, read at each line's start and passed into endLine,
 * ends the pass early.
 */
#include "harvest/HarvestLoop.h"

#include "harvest/LineEnd.h"
#include "http/HttpClient.h"
#include "lists/Lines.h"

#include <exception>

namespace quarrix {

bool harvestSites(Lines& sites, FindSink& results, HttpClient& client,
                  const std::atomic<bool>& stop, HarvestObserver* observer,
                  const PageReading& reading)
{
    const int count = sites.count();
    const auto stopped = [&stop] { return stop.load(); };
    for (int index = 0; index < count; ++index) {
        if (stopped())
            return false;
        QString html;
        LineOutcome outcome;
        outcome.index = index;
        const auto started = LineClock::now();
        try {
            const QString url = sites.line(index);
            outcome.address = client.addressOf(url);
            if (observer)
                observer->lineStarted(index, count, url, outcome.address);
            html = client.get(url);
            outcome.ok = true;
        } catch (const std::exception& e) {
            // A failed line is passed over: no message, no retry.
            outcome.reason = QString::fromUtf8(e.what());
        }
        // Runs after a failure too, so the outcome carries whatever the client's last fetch
        // recorded.
        noteFetch(outcome, client);
        if (!endLine(outcome, html, results, observer, stopped, reading, started))
            return false;
    }
    // A stop set during the last line's search still makes the pass return false.
    return !stopped();
}

} // namespace quarrix
