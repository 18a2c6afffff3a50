// The page cache on disk: pages kept whole, found again by their address only, bounded, and
// shared by runs at once.
#include "sources/PageFiles.h"
#include "base/Failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace quarrix;

namespace {

KeptPage pageOf(const QByteArray& body, const QByteArray& etag = "\"v1\"")
{
    return {etag, "Wed, 16 Dec 2026 10:00:00 GMT", "text/plain; charset=utf-8", body};
}

QStringList pageFiles(const QString& folder)
{
    return QDir(folder).entryList({"*.page"}, QDir::Files);
}

TEST(PageFiles, APageKeptIsFoundByItsAddressWithItsValidators)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("cache/pages"); // made, parents too
    PageFiles cache(folder.toStdString(), 1 << 20);
    EXPECT_FALSE(cache.find("http://127.0.0.1:1/a"));
    const QByteArray body("1.2.3.4:80\n\0binary\r\n\n", 21);
    cache.keep("http://127.0.0.1:1/a", pageOf(body));
    const std::optional<KeptPage> kept = cache.find("http://127.0.0.1:1/a");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, body);
    EXPECT_EQ(kept->etag, "\"v1\"");
    EXPECT_EQ(kept->lastModified, "Wed, 16 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(kept->contentType, "text/plain; charset=utf-8");
    EXPECT_FALSE(cache.find("http://127.0.0.1:1/b"));
    // Another run over the same folder finds it too; a newer page takes its place.
    PageFiles later(folder.toStdString(), 1 << 20);
    later.keep("http://127.0.0.1:1/a", pageOf("5.6.7.8:81\n", "\"v2\""));
    EXPECT_EQ(cache.find("http://127.0.0.1:1/a")->etag, "\"v2\"");
    EXPECT_EQ(pageFiles(folder).size(), 1);
}

TEST(PageFiles, AFileThatIsNoWholePageOfTheAddressIsNoPageKept)
{
    QTemporaryDir dir;
    PageFiles cache(dir.path().toStdString(), 1 << 20);
    cache.keep("http://127.0.0.1:1/a", pageOf("1.2.3.4:80\n"));
    const QString name = dir.filePath(pageFiles(dir.path()).value(0));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const QByteArray changed[] = {
        whole.chopped(1),                                         // cut short
        whole + "x",                                              // longer than it says
        QByteArray(whole).replace("/a\n", "/b\n"),                // another address's page
        QByteArray(whole).replace("quarrix page cache 1", "zzz"), // not a page file
        QByteArray(),
    };
    for (const QByteArray& bytes : changed) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(cache.find("http://127.0.0.1:1/a"));
    }
}

TEST(PageFiles, ValidatorsThatCouldSplitARequestHeaderAreNotKept)
{
    QTemporaryDir dir;
    PageFiles cache(dir.path().toStdString(), 1 << 20);
    cache.keep("http://127.0.0.1:1/a", pageOf("1.2.3.4:80\n", "\"x\"\r\nX-Evil: 1"));
    cache.keep("http://127.0.0.1:1/b", pageOf("1.2.3.4:80\n", QByteArray(2000, 'e')));
    EXPECT_FALSE(cache.find("http://127.0.0.1:1/a"));
    EXPECT_FALSE(cache.find("http://127.0.0.1:1/b"));
    EXPECT_TRUE(pageFiles(dir.path()).isEmpty());
}

TEST(PageFiles, PastItsBoundTheFilesUsedLongestAgoGo)
{
    QTemporaryDir dir;
    const std::uint64_t bound = 10'000;
    PageFiles cache(dir.path().toStdString(), bound);
    const QByteArray body(3000, '1');
    const auto address = [](int i) { return QStringLiteral("http://127.0.0.1:1/%1").arg(i); };
    namespace fs = std::filesystem;
    for (int i = 0; i < 3; ++i) {
        cache.keep(address(i), pageOf(body));
        // Apart in time, whatever the file system's clock grain.
        for (const QString& name : pageFiles(dir.path()))
            fs::last_write_time(dir.filePath(name).toStdString(),
                                fs::last_write_time(dir.filePath(name).toStdString()) -
                                    std::chrono::seconds(10));
    }
    cache.reused(address(0)); // now the newest
    cache.keep(address(3), pageOf(body));
    EXPECT_LE(cache.bytes(), bound);
    EXPECT_TRUE(cache.find(address(0)));
    EXPECT_FALSE(cache.find(address(1))) << "used longest ago";
    EXPECT_TRUE(cache.find(address(2)));
    EXPECT_TRUE(cache.find(address(3)));
    // A page larger than the whole cache is not kept, and drops nothing.
    cache.keep(address(4), pageOf(QByteArray(20'000, '2')));
    EXPECT_FALSE(cache.find(address(4)));
    EXPECT_EQ(pageFiles(dir.path()).size(), 3);
    // A run with a smaller bound trims at once.
    PageFiles smaller(dir.path().toStdString(), 4000);
    EXPECT_EQ(pageFiles(dir.path()).size(), 1);
    EXPECT_LE(smaller.bytes(), 4000U);
}

TEST(PageFiles, TwoRunsAtOnceEachReadAWholePage)
{
    QTemporaryDir dir;
    PageFiles first(dir.path().toStdString(), 64 << 20);
    PageFiles second(dir.path().toStdString(), 64 << 20);
    const QByteArray a(200'000, 'a');
    const QByteArray b(300'000, 'b');
    first.keep("http://127.0.0.1:1/list", pageOf(a));
    std::atomic<int> writing = 2;
    // Each run writes the same page at once with the other.
    const auto writes = [&](PageFiles& cache, const QByteArray& body) {
        for (int i = 0; i < 100; ++i)
            cache.keep("http://127.0.0.1:1/list", pageOf(body));
        --writing;
    };
    std::thread one(writes, std::ref(first), a);
    std::thread other(writes, std::ref(second), b);
    int reads = 0;
    while (writing > 0 && reads < 100'000) {
        const std::optional<KeptPage> kept = second.find("http://127.0.0.1:1/list");
        ASSERT_TRUE(kept) << "a page is always there, old or new";
        ASSERT_TRUE(kept->body == a || kept->body == b) << "never a mix";
        ++reads;
    }
    one.join();
    other.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(pageFiles(dir.path()).size(), 1);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1)
        << "no temporary file left";
}

TEST(PageFiles, ATemporaryFileAnEndedRunLeftIsRemovedOnceItIsOld)
{
    QTemporaryDir dir;
    namespace fs = std::filesystem;
    const std::string old = dir.filePath("abc.page.Xy12Zq").toStdString();
    const std::string recent = dir.filePath("def.page.Ab34Cd").toStdString();
    for (const std::string& name : {old, recent}) {
        QFile f(QString::fromStdString(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a page");
    }
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
    PageFiles cache(dir.path().toStdString(), 1 << 20);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent)) << "another run may be writing it now";
}

TEST(PageFiles, AFolderThatCannotBeMadeIsNamed)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    try {
        PageFiles cache(dir.filePath("file/cache").toStdString(), 1 << 20);
        ADD_FAILURE() << "made";
    } catch (const Failure& f) {
        EXPECT_EQ(f.stage(), dir.filePath("file/cache").toStdString());
        EXPECT_EQ(f.reason(), "Not a directory");
    }
}

} // namespace
