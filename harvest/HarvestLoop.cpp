#include "HarvestLoop.h"

#include "ExtractAddresses.h"
#include "HttpClient.h"
#include "Lines.h"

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
        try {
            const QString url = sites.line(index);
            if (observer)
                observer->lineStarted(index, count, url);
            html = client.get(url);
        } catch (const std::exception& e) {
            // A failed line is passed over: no message, no retry.
            if (observer)
                observer->lineFailed(index, QString::fromUtf8(e.what()));
            continue;
        }
        if (observer)
            observer->pageFetched(index, html);
        if (stopped())
            return false;
        const int finds = ExtractAddresses(html, results, stopped, mode);
        if (observer)
            observer->lineFetched(index, finds);
    }
    return !stopped();
}

} // namespace quarrix
