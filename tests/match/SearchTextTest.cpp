// The search of a text held whole: its pieces and its looks at a stop request.
#include "match/SearchText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarrix;

namespace {

// Keeps what it is given, and asks for a stop once it holds stopAfter finds.
struct StoppingSink final : FindSink {
    std::size_t stopAfter = 0;
    std::vector<std::string> finds;
    bool write(std::string_view find) override
    {
        finds.emplace_back(find);
        return true;
    }
    bool stopped() const { return finds.size() >= stopAfter; }
};

TEST(SearchText, AStopIsSeenWithinAFewFindsOfAShortPage)
{
    // Many finds in a text far shorter than a piece: the search must not run to its end once
    // stop is asked for.
    std::u16string page;
    for (int i = 0; i < 10 * static_cast<int>(kFindsBetweenStopChecks); ++i)
        page += u"1.1.1.1:1 ";
    for (const MatchMode mode : {MatchMode::Classic, MatchMode::Strict, MatchMode::Cells}) {
        StoppingSink sink;
        sink.stopAfter = 1500;
        const std::size_t written = searchText(page, mode, sink, [&] { return sink.stopped(); });
        EXPECT_EQ(written, sink.finds.size());
        EXPECT_GE(written, sink.stopAfter);
        EXPECT_LE(written, sink.stopAfter + kFindsBetweenStopChecks) << "mode " << int(mode);

        StoppingSink all;
        EXPECT_EQ(searchText(page, mode, all), 10 * kFindsBetweenStopChecks) << "no stop: all";
    }
}

} // namespace
