/*
 * Searches a page's text for finds and hands them to a sink. The list form wraps the sink form in
 * a ListSink and also ends the search once that sink has stopped.
 */
#include "harvest/ExtractAddresses.h"

#include "harvest/ListSink.h"
#include "match/FindSink.h"

namespace quarrix {

int ExtractAddresses(const QString& pageText, FindSink& results,
                     const std::function<bool()>& stopRequested, MatchMode mode)
{
    const QStringView text(pageText);
    const std::size_t finds = searchText({text.utf16(), static_cast<std::size_t>(text.size())},
                                         mode, results, stopRequested);
    // Hands on finds still held back for a partial block.
    results.flush();
    return static_cast<int>(finds);
}

int ExtractAddresses(const QString& pageText, Lines& results,
                     const std::function<bool()>& stopRequested, MatchMode mode)
{
    ListSink sink(results, stopRequested);
    // A stopped list takes nothing more: the search ends at the next piece.
    const auto stopped = [&] { return sink.stopped() || (stopRequested && stopRequested()); };
    ExtractAddresses(pageText, sink, stopped, mode);
    // Counts only blocks the list took, so after a stop this can be fewer than the finds searched.
    return sink.appended();
}

} // namespace quarrix
