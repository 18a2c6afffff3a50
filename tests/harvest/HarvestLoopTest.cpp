#include "harvest/HarvestLoop.h"
#include "harvest/ListSink.h"
#include "http/HttpClient.h"
#include "lists/MemoryLineList.h"
#include "tests/support/ListLines.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

using namespace quarrix;
using quarrix::test::linesOf;
using quarrix::test::ScriptedServer;

namespace {

// As the window's run goes: the finds appended to a list, the stop asked before each block.
bool harvestInto(Lines& sites, Lines& results, HttpClient& client, const std::atomic<bool>& stop)
{
    ListSink sink(results, [&stop] { return stop.load(); });
    return harvestSites(sites, sink, client, stop);
}

TEST(HarvestLoop, FailedLineCostsOnlyItself)
{
    ScriptedServer server;
    server.page("1.1.1.1:1 and 1.1.1.2:2");
    server.reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    server.page("3.3.3.3:3");
    MemoryLineList sites;
    sites.replaceAll(server.url("/one") + "\r\n" + server.url("/two") + "\r\n" +
                     server.url("/three") + "\r\n");
    MemoryLineList results;
    HttpClient client;
    std::atomic<bool> stop = false;
    EXPECT_TRUE(harvestInto(sites, results, client, stop));
    EXPECT_EQ(linesOf(results), (QStringList{"1.1.1.1:1", "1.1.1.2:2", "3.3.3.3:3"}));
    EXPECT_EQ(server.requests().size(), 3u) << "one turn a line, the final break adds none";
}

TEST(HarvestLoop, BlankLinesFetchThePreviousDirectory)
{
    ScriptedServer server;
    server.page("1.1.1.1:1");
    server.page("2.2.2.2:2");
    MemoryLineList sites;
    sites.replaceAll("\r\n" + server.url("/dir/page") + "\r\n\r\n");
    MemoryLineList results;
    HttpClient client;
    std::atomic<bool> stop = false;
    EXPECT_TRUE(harvestInto(sites, results, client, stop));
    EXPECT_EQ(linesOf(results), (QStringList{"1.1.1.1:1", "2.2.2.2:2"}));
    ASSERT_EQ(server.requests().size(), 2u) << "the blank first line fails without a request";
    EXPECT_TRUE(server.requests()[1].raw.startsWith("GET /dir/ HTTP/1.1"));
}

TEST(HarvestLoop, CountIsTakenOnceAndLinesReadAsTheyReadNow)
{
    ScriptedServer server;
    server.page("1.1.1.1:1");
    server.page("2.2.2.2:2");
    server.page("3.3.3.3:3");
    // A list that is edited while its first line is read, as the user may edit it during a run.
    struct EditedSites : MemoryLineList {
        mutable std::function<void()> edit;
        QString line(int index) const override
        {
            if (edit)
                std::exchange(edit, {})();
            return MemoryLineList::line(index);
        }
    } sites;
    sites.replaceAll(server.url("/a") + "\r\n" + "http://127.0.0.1:1/replaced\r\n");
    // The second line is replaced, and a third line added.
    sites.edit = [&] {
        sites.replaceAll(server.url("/a") + "\r\n" + server.url("/b") + "\r\n" +
                         server.url("/added") + "\r\n");
    };
    MemoryLineList results;
    HttpClient client;
    std::atomic<bool> stop = false;
    EXPECT_TRUE(harvestInto(sites, results, client, stop));
    EXPECT_EQ(linesOf(results), (QStringList{"1.1.1.1:1", "2.2.2.2:2"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "counted once, when the run began: two lines";
    EXPECT_TRUE(requests[1].raw.startsWith("GET /b HTTP/1.1\r\n")) << "read as it reads now";
}

TEST(HarvestLoop, StopEndsTheRunAndAppendsNothingMore)
{
    ScriptedServer server;
    server.page("1.1.1.1:1");
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n9.9.9.9:9",
                 ScriptedServer::Then::Stall);
    MemoryLineList sites;
    sites.replaceAll(server.url("/a") + "\n" + server.url("/b") + "\n" + server.url("/c") + "\n");
    MemoryLineList results;
    HttpClient client;
    std::atomic<bool> stop = false;
    bool completed = true;
    std::thread worker([&] { completed = harvestInto(sites, results, client, stop); });
    ASSERT_TRUE(server.waitForRequests(2));
    stop = true;
    client.cancel();
    worker.join();
    EXPECT_FALSE(completed);
    EXPECT_EQ(linesOf(results), QStringList{"1.1.1.1:1"});
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HarvestLoop, EmptySitesListEndsAtOnce)
{
    MemoryLineList sites;
    MemoryLineList results;
    HttpClient client;
    std::atomic<bool> stop = false;
    EXPECT_TRUE(harvestInto(sites, results, client, stop));
    EXPECT_EQ(results.count(), 0);
}

} // namespace
