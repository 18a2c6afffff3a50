#include "harvest/HarvestLoop.h"

#include "harvest/ExtractAddresses.h"
#include "http/HttpClient.h"
#include "lists/Lines.h"

#include <chrono>
#include <exception>

namespace quarrix {

bool harvestSites(Lines& sites, Lines& results, HttpClient& client, const std::atomic<bool>& stop,
                  HarvestObserver* observer, MatchMode mode)
{
    const int count = sites.count();
    const auto stopped = [&stop] { return stop.load(); };
    for (int index = 0; index < count; ++index) {
        if (stopped())
            return false;
        QString html;
        LineOutcome outcome;
        outcome.index = index;
        const auto started = std::chrono::steady_clock::now();
        const auto finish = [&] {
            outcome.status = client.lastFetch().status;
            outcome.bodyBytes = client.lastFetch().bodyBytes;
            outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
            observer->lineDone(outcome);
        };
        try {
            const QString url = sites.line(index);
            if (observer) {
                outcome.address = client.addressOf(url);
                observer->lineStarted(index, count, url, outcome.address);
            }
            html = client.get(url);
        } catch (const std::exception& e) {
            // A failed line is passed over: no message, no retry.
            if (observer) {
                outcome.reason = QString::fromUtf8(e.what());
                observer->lineFailed(index, outcome.reason);
                finish();
            }
            continue;
        }
        if (observer)
            observer->pageFetched(index, html);
        if (stopped())
            return false;
        const int finds = ExtractAddresses(html, results, stopped, mode);
        if (observer) {
            observer->lineFetched(index, finds);
            outcome.ok = true;
            outcome.finds = finds;
            finish();
        }
    }
    return !stopped();
}

} // namespace quarrix
