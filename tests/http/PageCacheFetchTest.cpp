// A client with a page cache: it asks whether the kept page changed, and a 304 reuses it.
#include "http/HttpClient.h"
#include "http/PageCache.h"
#include "tests/support/FetchFailure.h"
#include "tests/support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace quarrix;
using quarrix::test::failureOf;
using quarrix::test::ScriptedServer;

namespace {

// The pages in memory, and what the client told of them.
class MemoryCache final : public PageCache {
public:
    // Returns a copy of the kept page, or nullopt when the address was never kept or was
    // forgotten.
    std::optional<KeptPage> find(const QString& address) override
    {
        // Each override holds the mutex, so calls into the cache never overlap one another.
        std::lock_guard lock(mutex_);
        const auto at = pages.find(address);
        return at == pages.end() ? std::nullopt : std::optional<KeptPage>(at->second);
    }
    // Replaces any page already kept for the address.
    void keep(const QString& address, const KeptPage& page) override
    {
        std::lock_guard lock(mutex_);
        pages[address] = page;
    }
    // Records each reuse in order, duplicates included, so the test can check exactly which
    // fetches were answered from the cache.
    void reused(const QString& address) override
    {
        std::lock_guard lock(mutex_);
        reuses.push_back(address);
    }
    // Erasing an address that is not kept does nothing.
    void forget(const QString& address) override
    {
        std::lock_guard lock(mutex_);
        pages.erase(address);
    }

    // Public so the test can inspect directly what the client kept and reused.
    std::map<QString, KeptPage> pages;
    QStringList reuses;

private:
    std::mutex mutex_;
};

HttpClientOptions withCache(const std::shared_ptr<MemoryCache>& cache)
{
    HttpClientOptions options;
    options.cache = cache;
    return options;
}

QByteArray notModified()
{
    // A 304 with no body that names the validator v1.
    return "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n";
}

TEST(PageCacheFetch, AKeptPageIsAskedAboutAndA304ReusesItOnTheSameConnection)
{
    ScriptedServer server;
    // The first response carries an ETag, a Last-Modified and a Content-Type, so it is kept with
    // all three.
    server.page("1.2.3.4:80", "ETag: \"v1\"\r\nLast-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n");
    server.reply(notModified());
    server.page("other");
    const auto cache = std::make_shared<MemoryCache>();
    HttpClient client(withCache(cache));
    const QString url = server.url("/list.txt");
    EXPECT_EQ(client.get(url), "1.2.3.4:80");
    EXPECT_FALSE(client.lastFetch().cached);
    ASSERT_EQ(cache->pages.size(), 1U);
    EXPECT_EQ(cache->pages.begin()->first, url);
    EXPECT_EQ(cache->pages.begin()->second.contentType, "text/plain; charset=utf-8");

    EXPECT_EQ(client.get(url), "1.2.3.4:80");
    EXPECT_TRUE(client.lastFetch().cached);
    EXPECT_EQ(client.lastFetch().status, 304);
    EXPECT_EQ(client.lastFetch().bodyBytes, 10);
    EXPECT_EQ(cache->reuses, QStringList{url});
    // The connection was kept past the 304.
    EXPECT_EQ(client.get(server.url("/next")), "other");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    // With nothing kept yet, the first request asks nothing conditionally.
    EXPECT_FALSE(requests[0].raw.contains("If-"));
    // The validators come after the User-Agent line, the ETag before the date.
    EXPECT_TRUE(requests[1].raw.endsWith("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                         "If-None-Match: \"v1\"\r\n"
                                         "If-Modified-Since: Wed, 16 Dec 2026 10:00:00 GMT\r\n"
                                         "\r\n"))
        << requests[1].raw.toStdString();
    // The third request shares the first one's connection, so a 304 with no body did not end it.
    EXPECT_EQ(requests[2].connection, requests[0].connection);
}

TEST(PageCacheFetch, AChangedPageReplacesTheKeptOne)
{
    ScriptedServer server;
    server.page("old", "ETag: \"v1\"\r\n");
    server.page("new", "ETag: \"v2\"\r\n");
    server.reply(notModified());
    const auto cache = std::make_shared<MemoryCache>();
    HttpClient client(withCache(cache));
    const QString url = server.url("/l");
    EXPECT_EQ(client.get(url), "old");
    // A 200 with ETag v2 replaces the kept v1 page rather than being reused.
    EXPECT_EQ(client.get(url), "new");
    EXPECT_FALSE(client.lastFetch().cached);
    EXPECT_EQ(cache->pages[url].etag, "\"v2\"");
    EXPECT_EQ(client.get(url), "new");
    EXPECT_TRUE(client.lastFetch().cached);
    // The third request asks with the new validator.
    EXPECT_TRUE(server.requests()[2].raw.contains("If-None-Match: \"v2\"\r\n"));
}

TEST(PageCacheFetch, WithoutAKeptPageA304IsAFailureAndPagesWithoutValidatorsAreNotKept)
{
    ScriptedServer server;
    server.reply(notModified());
    server.page("plain");
    const auto cache = std::make_shared<MemoryCache>();
    HttpClient client(withCache(cache));
    // With nothing kept, the 304 cannot be answered from the cache and fails as a status.
    EXPECT_EQ(failureOf(client, server.url("/a")), "status 304");
    EXPECT_EQ(client.get(server.url("/b")), "plain");
    // "plain" came without an ETag or Last-Modified, so it is not kept.
    EXPECT_TRUE(cache->pages.empty()) << "nothing to ask with next time";
    EXPECT_TRUE(cache->reuses.isEmpty());
}

TEST(PageCacheFetch, APageCutShortByTheCloseIsNotKeptAndReplacesTheKeptOne)
{
    ScriptedServer server;
    server.page("1.2.3.4:80", "ETag: \"v1\"\r\n");
    // Promises 100 bytes, sends 10, then the server closes.
    server.reply("HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 100\r\n\r\n5.6.7.8:81",
                 ScriptedServer::Then::Close);
    server.page("changed", "Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\n");
    server.page("no validators");
    const auto cache = std::make_shared<MemoryCache>();
    HttpClient client(withCache(cache));
    const QString url = server.url("/l");
    EXPECT_EQ(client.get(url), "1.2.3.4:80");
    ASSERT_EQ(cache->pages.count(url), 1U);
    // Taken as received, as always, but never to stand for the whole page later.
    EXPECT_EQ(client.get(url), "5.6.7.8:81");
    EXPECT_EQ(cache->pages.count(url), 0U);
    // A page with only Last-Modified is still kept, asked about by that date.
    EXPECT_EQ(client.get(url), "changed");
    EXPECT_EQ(cache->pages[url].lastModified, "Wed, 16 Dec 2026 10:00:00 GMT");
    // A page without validators drops the kept one, since it no longer matches the server.
    EXPECT_EQ(client.get(url), "no validators");
    EXPECT_EQ(cache->pages.count(url), 0U) << "nothing to ask with: the old one is out of date";
}

TEST(PageCacheFetch, WithoutACacheNoRequestAsksAnything)
{
    ScriptedServer server;
    server.page("a", "ETag: \"v1\"\r\n");
    server.page("a", "ETag: \"v1\"\r\n");
    HttpClient client;
    client.get(server.url("/a"));
    client.get(server.url("/a"));
    // Even though both responses carried an ETag, no request was conditional.
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.raw.contains("If-")) << r.raw.toStdString();
}

TEST(PageCacheFetch, A304NobodyAskedForEndsItsConnectionAsAnyFailureDoes)
{
    ScriptedServer server;
    server.reply("HTTP/1.1 304 Not Modified\r\n\r\n");
    server.page("next");
    HttpClient client;
    EXPECT_EQ(failureOf(client, server.url("/a")), "status 304");
    EXPECT_EQ(client.get(server.url("/b")), "next");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    // After the unasked-for 304 fails, the next request opens a new connection.
    EXPECT_NE(requests[1].connection, requests[0].connection);
}

} // namespace
