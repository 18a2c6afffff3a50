// The page cache against what another user who can write its folder plants there: links, a
// FIFO, a device, a page of theirs; and the folders it refuses for that.
#include "base/Failure.h"
#include "http/HttpClient.h"
#include "sources/PageFiles.h"
#include "tests/support/ScriptedServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quarrix;
using quarrix::test::ScriptedServer;

namespace {

constexpr std::uint64_t kBound = 1 << 20;

// The name the cache gives the page of an address.
std::string pageName(const QString& folder, const QString& address)
{
    const QByteArray hash =
        QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex();
    return (folder + '/' + QString::fromLatin1(hash) + ".page").toStdString();
}

QByteArray contentOf(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool isRegularFile(const std::string& name)
{
    struct stat s {};
    return ::lstat(name.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

uid_t nobody()
{
    const passwd* p = ::getpwnam("nobody");
    return p ? p->pw_uid : 65534;
}

// Fetches url once with the cache, in a thread of its own, so that a fetch stuck on what was
// planted fails the test instead of hanging it. unstick releases such a fetch.
void fetchWithCache(const std::shared_ptr<PageFiles>& cache, const QString& url,
                    const std::function<void()>& unstick = {})
{
    std::promise<QString> got;
    std::future<QString> body = got.get_future();
    std::thread fetching([&] {
        try {
            HttpClientOptions options;
            options.cache = cache;
            HttpClient client(options);
            got.set_value(client.get(url));
        } catch (...) {
            got.set_exception(std::current_exception());
        }
    });
    const bool ended = body.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended && unstick)
        unstick();
    fetching.join();
    ASSERT_TRUE(ended) << "the fetch was stuck on the cache";
    try {
        EXPECT_EQ(body.get(), "1.2.3.4:80\n");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the fetch failed: " << e.what();
    }
}

TEST(PlantedPageFiles, ALinkAtAPageNameIsReplacedAndWhatItPointsAtLeftAlone)
{
    struct Case {
        const char* what;
        bool targetExists;
    };
    for (const Case c : {Case{"a file of the user's", true}, Case{"a name not yet made", false}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.filePath("cache");
        const QString outside = dir.filePath("outside.txt");
        if (c.targetExists)
            writeFile(outside, "precious\n");
        ScriptedServer server;
        server.page("1.2.3.4:80\n", "ETag: \"v1\"\r\n");
        const QString url = server.url("/list.txt");
        auto cache = std::make_shared<PageFiles>(folder.toStdString(), kBound);
        const std::string name = pageName(folder, url);
        ASSERT_EQ(::symlink(outside.toStdString().c_str(), name.c_str()), 0);

        fetchWithCache(cache, url);
        if (c.targetExists)
            EXPECT_EQ(contentOf(outside), "precious\n");
        else
            EXPECT_FALSE(QFile::exists(outside)) << "made through the link";
        EXPECT_TRUE(isRegularFile(name)) << "the page in place of the link";
        const std::optional<KeptPage> kept = cache->find(url);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->body, "1.2.3.4:80\n");
        EXPECT_EQ(kept->etag, "\"v1\"");
    }
}

TEST(PlantedPageFiles, WhatIsNoRegularFileOfTheUsersIsAMissAndTheRunGoesOn)
{
    // A whole page for the address, as the cache itself would write it.
    const auto wholePage = [](const QString& url) {
        QTemporaryDir scratch;
        PageFiles other(scratch.path().toStdString(), kBound);
        other.keep(url, {"\"old\"", "", "text/plain", "6.6.6.6:66\n"});
        return contentOf(QString::fromStdString(pageName(scratch.path(), url)));
    };
    struct Case {
        const char* what;
        // Plants at the page's name, in a folder beside it if need be.
        std::function<void(const std::string& name, const QString& beside, const QString& url)>
            plant;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& name, const QString&,
                      const QString&) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }},
        {"a link to /dev/zero",
         [](const std::string& name, const QString&, const QString&) {
             ASSERT_EQ(::symlink("/dev/zero", name.c_str()), 0);
         }},
        {"a link to a whole page elsewhere",
         [&](const std::string& name, const QString& beside, const QString& url) {
             const QString elsewhere = beside + "/elsewhere.page";
             writeFile(elsewhere, wholePage(url));
             ASSERT_EQ(::symlink(elsewhere.toStdString().c_str(), name.c_str()), 0);
         }},
        {"a whole page of another user's",
         [&](const std::string& name, const QString&, const QString& url) {
             writeFile(QString::fromStdString(name), wholePage(url));
             ASSERT_EQ(::chown(name.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
         }},
    };
    // Each case on its own: a fatal failure of one ends only that one.
    const auto check = [](const Case& c) {
        QTemporaryDir dir;
        const QString folder = dir.filePath("cache");
        ScriptedServer server;
        server.page("1.2.3.4:80\n", "ETag: \"v1\"\r\n");
        const QString url = server.url("/list.txt");
        auto cache = std::make_shared<PageFiles>(folder.toStdString(), kBound);
        const std::string name = pageName(folder, url);
        ASSERT_NO_FATAL_FAILURE(c.plant(name, dir.path(), url));

        // A reader stuck in open on the FIFO is let go by a writer.
        fetchWithCache(cache, url, [&] { ::close(::open(name.c_str(), O_WRONLY | O_NONBLOCK)); });
        ASSERT_TRUE(server.waitForRequests(1));
        EXPECT_FALSE(server.requests()[0].raw.contains("If-None-Match")) << "asked anew";
        EXPECT_TRUE(isRegularFile(name)) << "the new page in its place";
        ASSERT_TRUE(cache->find(url));
        EXPECT_EQ(cache->find(url)->etag, "\"v1\"");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

TEST(PlantedPageFiles, AFolderOthersCanChangeIsRefusedWithItsNameAndWhy)
{
    struct Case {
        const char* what;
        mode_t mode;
        bool byNobody;
        const char* refusal; // empty: taken
    };
    const Case cases[] = {
        {"private", 0700, false, ""},
        {"readable by all", 0755, false, ""},
        {"sticky, writable by all, the user's", 01777, false, ""},
        {"writable by all", 0777, false, "others can write in it"},
        {"writable by the group", 0770, false, "others can write in it"},
        {"sticky, writable by all, another user's", 01777, true, "others can write in it"},
        {"another user's", 0755, true, "owned by another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string folder = dir.filePath("cache").toStdString();
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.byNobody) {
            ASSERT_EQ(::chown(folder.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
        }
        try {
            PageFiles cache(folder, kBound);
            EXPECT_STREQ(c.refusal, "") << "taken";
        } catch (const Failure& f) {
            EXPECT_EQ(f.stage(), folder);
            EXPECT_EQ(f.reason(), c.refusal);
        }
    }
}

TEST(PlantedPageFiles, AFolderTheCacheMakesIsPrivateWhateverTheUmask)
{
    QTemporaryDir dir;
    const std::string folder = dir.filePath("made/cache").toStdString();
    const mode_t before = ::umask(0);
    try {
        PageFiles cache(folder, kBound);
    } catch (const Failure& f) {
        ADD_FAILURE() << f.what();
    }
    ::umask(before);
    struct stat s {};
    ASSERT_EQ(::stat(folder.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0700U);
}

} // namespace
