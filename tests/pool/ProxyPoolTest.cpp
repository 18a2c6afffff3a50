// The pool's file: what a run records reads back, a new file is private and marked as a pool,
// a file that is not one is refused untouched, two processes write at once, and a process
// killed in the middle of a batch leaves what was committed.
#include "pool/ProxyPool.h"
#include "base/Failure.h"
#include "pool/PoolSchema.h"
#include "pool/Sqlite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarrix;

namespace {

ProxyAddress at(const char* text)
{
    return *parseProxyAddress(text);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string refusal(const std::string& path)
{
    try {
        ProxyPool pool(path);
    } catch (const Failure& f) {
        EXPECT_EQ(f.stage(), path);
        return f.reason();
    }
    return "taken";
}

PoolOutcome outcome(const char* address, Protocol protocol, bool live, std::int64_t when)
{
    PoolOutcome o;
    o.address = at(address);
    o.protocol = protocol;
    o.at = when;
    o.live = live;
    o.reason = live ? "" : "read: timed out";
    o.milliseconds = 42;
    o.anonymity = live ? "elite" : "";
    o.exit = live ? "127.0.0.2" : "";
    o.country = live ? "DE" : "";
    if (live)
        o.asn = 64500;
    o.altered = live ? std::optional<bool>(false) : std::nullopt;
    return o;
}

class PoolFile : public ::testing::Test {
protected:
    std::string path(const char* name) { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(PoolFile, EveryColumnOfWhatARunRecordsReadsBack)
{
    const std::string file = path("pool.db");
    {
        ProxyPool pool(file);
        const ProxyCredentials login{"alice", "s3cret"};
        pool.recordFind(at("127.0.0.1:8080"), &login, "http://127.0.0.1/list", 1000);
        pool.recordFind(at("127.0.0.1:8080"), nullptr, "http://127.0.0.1/other", 1100);
        pool.recordFind(at("127.0.0.1:8080"), nullptr, "http://127.0.0.1/list", 1200);
        pool.recordOutcome(outcome("127.0.0.1:8080", Protocol::Http, true, 1300));
        pool.recordOutcome(outcome("127.0.0.1:8080", Protocol::Http, false, 1400));
        pool.recordOutcome(outcome("127.0.0.1:8080", Protocol::Socks5, false, 1500));
        pool.commit();
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "it may hold passwords";

    SqliteDatabase db(file, true, 1000);
    EXPECT_EQ(db.integer("PRAGMA application_id"), kPoolApplicationId);
    EXPECT_EQ(db.integer("PRAGMA user_version"), kPoolSchemaVersion);
    SqliteStatement finds(db, "SELECT ip, port, user, password, first_seen FROM finds");
    ASSERT_TRUE(finds.step());
    EXPECT_EQ(finds.integer(0), std::int64_t{at("127.0.0.1:1").ip});
    EXPECT_EQ(finds.integer(1), 8080);
    EXPECT_EQ(finds.text(2), "alice") << "kept when a later sighting has none";
    EXPECT_EQ(finds.text(3), "s3cret");
    EXPECT_EQ(finds.integer(4), 1000);
    EXPECT_FALSE(finds.step()) << "one find however often seen";

    SqliteStatement seen(db, "SELECT address, first_seen, last_seen FROM sightings JOIN sources "
                             "ON sources.id = source ORDER BY address");
    ASSERT_TRUE(seen.step());
    EXPECT_EQ(seen.text(0), "http://127.0.0.1/list");
    EXPECT_EQ(seen.integer(1), 1000);
    EXPECT_EQ(seen.integer(2), 1200);
    ASSERT_TRUE(seen.step());
    EXPECT_EQ(seen.text(0), "http://127.0.0.1/other");
    EXPECT_FALSE(seen.step());

    SqliteStatement entries(db, "SELECT protocol, first_seen, last_checked, last_live FROM entries "
                                "ORDER BY protocol");
    ASSERT_TRUE(entries.step());
    EXPECT_EQ(entries.text(0), "http");
    EXPECT_EQ(entries.integer(1), 1300);
    EXPECT_EQ(entries.integer(2), 1400);
    EXPECT_EQ(entries.integer(3), 1300);
    ASSERT_TRUE(entries.step());
    EXPECT_EQ(entries.text(0), "socks5");
    EXPECT_TRUE(entries.isNull(3)) << "never live";
    EXPECT_FALSE(entries.step());

    SqliteStatement checks(db,
                           "SELECT at, live, reason, ms, anonymity, exit, country, asn, altered "
                           "FROM checks ORDER BY at");
    ASSERT_TRUE(checks.step());
    EXPECT_EQ(checks.integer(0), 1300);
    EXPECT_EQ(checks.integer(1), 1);
    EXPECT_TRUE(checks.isNull(2));
    EXPECT_EQ(checks.integer(3), 42);
    EXPECT_EQ(checks.text(4), "elite");
    EXPECT_EQ(checks.text(5), "127.0.0.2");
    EXPECT_EQ(checks.text(6), "DE");
    EXPECT_EQ(checks.integer(7), 64500);
    EXPECT_EQ(checks.integer(8), 0);
    ASSERT_TRUE(checks.step());
    EXPECT_EQ(checks.integer(1), 0);
    EXPECT_EQ(checks.text(2), "read: timed out");
    EXPECT_TRUE(checks.isNull(4));
    EXPECT_TRUE(checks.isNull(7));
    EXPECT_TRUE(checks.isNull(8)) << "no page fetched";
    ASSERT_TRUE(checks.step());
    EXPECT_FALSE(checks.step());
}

TEST_F(PoolFile, AFileThatIsNoPoolIsRefusedAndLeftAsItWas)
{
    const std::string garbage = path("garbage.db");
    std::ofstream(garbage, std::ios::binary) << std::string(8192, '\x5a');
    ASSERT_EQ(::chmod(garbage.c_str(), 0600), 0); // private, as a pool must be, to reach SQLite
    const std::string other = path("other.db");
    {
        SqliteDatabase db(other, false, 1000);
        db.exec("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('mine')");
    }
    const std::string newer = path("newer.db");
    {
        ProxyPool pool(newer);
    }
    {
        SqliteDatabase db(newer, true, 1000);
        db.exec("PRAGMA user_version = 99");
    }
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {garbage, "file is not a database"},
        {other, "not a proxy pool: a database of another program"},
        {newer, "a pool of a newer quarrix-harvest (version 99; this one reads up to 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string before = fileText(c.file);
        EXPECT_EQ(refusal(c.file), c.reason);
        EXPECT_EQ(fileText(c.file), before) << "nothing written to it";
    }
    EXPECT_EQ(refusal(path("no/such/dir/pool.db")).empty(), false);
}

TEST_F(PoolFile, TwoProcessesWriteAtOnce)
{
    const std::string file = path("shared.db");
    {
        ProxyPool made(file);
    }
    constexpr int kEach = 3000;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                ProxyPool pool(file);
                for (int i = 0; i < kEach; ++i) {
                    const std::string address = "127.0." + std::to_string(child + 1) + "." +
                                                std::to_string(i % 250 + 1) + ":" +
                                                std::to_string(1000 + i);
                    pool.recordOutcome(outcome(address.c_str(), Protocol::Http, i % 3 == 0, i));
                }
                pool.commit();
            } catch (const Failure&) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    SqliteDatabase db(file, true, 1000);
    EXPECT_EQ(db.integer("SELECT count(*) FROM checks"), 2 * kEach);
    EXPECT_EQ(db.integer("SELECT count(*) FROM entries"), 2 * kEach);
}

TEST_F(PoolFile, AProcessKilledInTheMiddleOfABatchLeavesWhatWasCommitted)
{
    const std::string file = path("killed.db");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        try {
            ProxyPool pool(file);
            for (int i = 0; i < 100; ++i)
                pool.recordOutcome(outcome("127.0.0.1:1", Protocol::Http, true, i));
            pool.commit();
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(2);
            // Batch after batch until killed; some are in flight when it comes.
            for (std::int64_t i = 100;; ++i)
                pool.recordOutcome(outcome("127.0.0.1:1", Protocol::Http, i % 2 == 0, i));
        } catch (const Failure&) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(300'000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    ProxyPool again(file); // opens, and can be written
    again.recordOutcome(outcome("127.0.0.1:2", Protocol::Http, true, 1));
    again.commit();
    SqliteDatabase db(file, true, 1000);
    SqliteStatement check(db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
    const std::int64_t kept = db.integer("SELECT count(*) FROM checks WHERE entry = 1");
    EXPECT_GE(kept, 100) << "the first batch, committed";
    // Whole batches only: every check kept is in order, none missing before the last.
    EXPECT_EQ(db.integer("SELECT max(at) + 1 FROM checks WHERE entry = 1"), kept);
    EXPECT_EQ(db.integer("SELECT last_checked + 1 FROM entries WHERE id = 1"), kept);
}

} // namespace
