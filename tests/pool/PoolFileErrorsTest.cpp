// The pool on a bad file: damaged, read-only, or on a disk that is full. What fails does so
// in SQLite's own words, named by the file, and leaves what was committed as it was; damage
// on pages the pool never reads goes unseen until they are read.
#include "base/Failure.h"
#include "pool/PoolDatabase.h"
#include "pool/ProxyPool.h"
#include "pool/Sqlite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarrix;

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether the file holds exactly bytes; a test says so without printing either.
bool holds(const std::string& path, const std::string& bytes)
{
    return fileText(path) == bytes;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The n-th of many finds, each at an address of its own, checked dead.
PoolOutcome numbered(int n)
{
    PoolOutcome o;
    o.address.ip = 0x7f000000u | static_cast<std::uint32_t>(n + 1);
    o.address.port = 8080;
    o.protocol = Protocol::Http;
    o.at = 1000 + n;
    o.reason = "read: timed out";
    o.milliseconds = 42;
    return o;
}

// Where a run's writing stopped, and SQLite's words for why.
struct Attempt {
    std::string failedAt; // "open", "record" or "commit"; empty when all went through
    std::string stage;
    std::string reason;
    int recorded = 0; // outcomes recorded before the one that failed

    std::string text() const
    {
        return failedAt + '\n' + stage + '\n' + reason + '\n' + std::to_string(recorded);
    }
    static Attempt parse(const std::string& text)
    {
        Attempt a;
        std::istringstream in(text);
        std::string count;
        std::getline(in, a.failedAt);
        std::getline(in, a.stage);
        std::getline(in, a.reason);
        std::getline(in, count);
        a.recorded = count.empty() ? -1 : std::stoi(count);
        return a;
    }
};

// Opens the pool, records rows outcomes after the first already numbered, and commits them.
Attempt attemptWrite(const std::string& path, int first, int rows)
{
    Attempt a;
    const char* step = "open";
    try {
        ProxyPool pool(path);
        step = "record";
        for (; a.recorded < rows; ++a.recorded)
            pool.recordOutcome(numbered(first + a.recorded));
        step = "commit";
        pool.commit();
    } catch (const Failure& f) {
        a.failedAt = step;
        a.stage = f.stage();
        a.reason = f.reason();
    }
    return a;
}

// Runs body in a forked child, bounded in time, and returns what it reported through a pipe.
Attempt inChild(const std::function<Attempt()>& body)
{
    int report[2];
    if (::pipe(report) != 0)
        return {"pipe", "", systemReason(errno)};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::alarm(60); // a child that hangs is killed, and seen so below
        const std::string text = body().text();
        const bool sent =
            ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {"child", "", "ended with status " + std::to_string(status)};
    return Attempt::parse(text);
}

std::string integrity(const std::string& path)
{
    SqliteDatabase db(path, true, 1000);
    SqliteStatement check(db, "PRAGMA integrity_check");
    return check.step() ? check.text(0) : "no answer";
}

std::int64_t checksKept(const std::string& path)
{
    SqliteDatabase db(path, true, 1000);
    return db.integer("SELECT count(*) FROM checks");
}

class BadPoolFile : public ::testing::Test {
protected:
    std::string path(const char* name) { return dir.filePath(name).toStdString(); }

    // A pool holding rows committed outcomes, closed: all of it in the file, no journal.
    std::string committedPool(const char* name, int rows)
    {
        const std::string file = path(name);
        const Attempt made = attemptWrite(file, 0, rows);
        EXPECT_EQ(made.failedAt, "") << made.reason;
        EXPECT_FALSE(std::filesystem::exists(file + "-wal")) << "checkpointed at close";
        return file;
    }

    QTemporaryDir dir;
};

constexpr int kPageSize = 4096;

TEST_F(BadPoolFile, ADamagedPoolIsRefusedWithSqlitesWordsAndLeftAsItWas)
{
    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;
        const char* failedAt;
        const char* reason;
    } cases[] = {
        {"the first page's tree after the header",
         [](std::string bytes) {
             bytes.replace(100, kPageSize - 100, kPageSize - 100, '\x5a');
             return bytes;
         },
         "open", "database disk image is malformed"},
        {"the middle of every later page",
         [](std::string bytes) {
             for (std::size_t page = kPageSize; page < bytes.size(); page += kPageSize)
                 bytes.replace(page + 1024, 2048, 2048, '\x5a');
             return bytes;
         },
         "commit", "database disk image is malformed"},
        {"cut to half its pages",
         [](std::string bytes) {
             bytes.resize(bytes.size() / kPageSize / 2 * kPageSize);
             return bytes;
         },
         "open", "database disk image is malformed"},
        {"cut inside the first page",
         [](std::string bytes) {
             bytes.resize(1000);
             return bytes;
         },
         "open", "database disk image is malformed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            committedPool(("damaged" + std::to_string(n++) + ".db").c_str(), 1000);
        const std::string whole = fileText(file);
        ASSERT_GE(whole.size(), 8u * kPageSize);
        const std::string damaged = c.damage(whole);
        writeFile(file, damaged);

        const Attempt a = attemptWrite(file, 1000, 100);
        EXPECT_EQ(a.failedAt, c.failedAt);
        EXPECT_EQ(a.stage, file);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_TRUE(holds(file, damaged)) << "nothing written to it";
    }
}

TEST_F(BadPoolFile, DamageOffTheWritePathIsSeenOnlyWhenRead)
{
    const std::string file = committedPool("unseen.db", 1000);
    std::int64_t page = 0;
    {
        // The oldest checks: new rows go to the last page of each tree, never to this one.
        SqliteDatabase db(file, true, 1000);
        ASSERT_GE(db.integer("SELECT count(*) FROM dbstat WHERE name = 'checks' AND "
                             "pagetype = 'leaf'"),
                  2);
        page = db.integer("SELECT min(pageno) FROM dbstat WHERE name = 'checks' AND "
                          "pagetype = 'leaf'");
    }
    std::string bytes = fileText(file);
    bytes.replace(static_cast<std::size_t>(page - 1) * kPageSize, kPageSize, kPageSize, '\x5a');
    writeFile(file, bytes);

    const Attempt a = attemptWrite(file, 1000, 100);
    EXPECT_EQ(a.failedAt, "") << "neither opening nor writing reads that page";
    EXPECT_NE(integrity(file), "ok");
    try {
        SqliteDatabase db(file, true, 1000);
        db.integer("SELECT sum(ms) FROM checks"); // a column of the table alone
        ADD_FAILURE() << "the damaged page was read";
    } catch (const Failure& f) {
        EXPECT_EQ(f.stage(), file);
        EXPECT_EQ(f.reason(), "database disk image is malformed");
    }
}

constexpr uid_t kNobody = 65534;

// The user a test's reader runs as: nobody when the test runs as root.
uid_t readerId()
{
    return ::geteuid() == 0 ? kNobody : ::geteuid();
}

// Gives file, and the journal files beside it, to owner.
void giveTo(const std::string& file, uid_t owner)
{
    for (const char* side : {"", "-journal", "-wal", "-shm"}) {
        if (const std::string f = file + side; std::filesystem::exists(f)) {
            EXPECT_EQ(::chown(f.c_str(), owner, static_cast<gid_t>(-1)), 0) << f;
        }
    }
}

// Drops to an unprivileged user when running as root, for whom file modes do not hold.
bool asReader()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

TEST_F(BadPoolFile, AReadOnlyPoolIsNotWrittenAndStaysAPool)
{
    // The reader must pass through the test's own folder to each case's.
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    const struct {
        const char* folder;
        mode_t mode; // of the folder, the file being 0400
        const char* failedAt;
        const char* reason;
    } cases[] = {
        {"writable", 0777, "commit", "attempt to write a readonly database"},
        // A WAL file is read through its -shm file, which SQLite cannot make here: the first
        // read fails, and the reason says why.
        {"readonly", 0555, "open",
         "cannot be read: its folder cannot be written, and the file in WAL mode needs its -shm "
         "file beside it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(::mkdir(path(c.folder).c_str(), 0755), 0);
        const std::string file = committedPool((std::string(c.folder) + "/pool.db").c_str(), 50);
        const std::string before = fileText(file);
        // The reader's own, as a pool must be, and closed to it for writing.
        giveTo(file, readerId());
        ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
        ASSERT_EQ(::chmod(path(c.folder).c_str(), c.mode), 0);

        const Attempt a = inChild([&] {
            if (!asReader())
                return Attempt{"drop", "", systemReason(errno)};
            if (::access(file.c_str(), R_OK) != 0 || ::access(file.c_str(), W_OK) == 0)
                return Attempt{"access", file, "not read-only to this user"};
            return attemptWrite(file, 50, 10);
        });
        EXPECT_EQ(a.failedAt, c.failedAt) << a.reason;
        EXPECT_EQ(a.stage, file);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_TRUE(holds(file, before)) << "nothing written to it";

        ASSERT_EQ(::chmod(path(c.folder).c_str(), 0755), 0);
        giveTo(file, ::geteuid());
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        EXPECT_EQ(attemptWrite(file, 50, 0).failedAt, "") << "still opens as a pool";
        EXPECT_EQ(checksKept(file), 50);
    }
}

TEST_F(BadPoolFile, AFullDiskFailsTheBatchAndKeepsWhatWasCommitted)
{
    constexpr int kKept = 1000;
    const struct {
        const char* name;
        int rows;
        const char* failedAt;
        int recorded; // before the failure
    } cases[] = {
        {"less than a batch, written at commit", ProxyPool::kBatchRows - 1, "commit",
         ProxyPool::kBatchRows - 1},
        // Written by the pool's own thread: the failure reaches a later call, one of the
        // records or the commit.
        {"many batches, the first written when it fills", 10 * ProxyPool::kBatchRows, "",
         ProxyPool::kBatchRows},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            committedPool(("full" + std::to_string(n++) + ".db").c_str(), kKept);
        const std::string before = fileText(file);
        // A little room to grow; more than the 32 KiB SQLite maps of the pool's -shm file,
        // which the limit holds to as well.
        const rlim_t limit = before.size() + 2 * kPageSize;
        ASSERT_GT(limit, 32u * 1024);

        const Attempt a = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
                return Attempt{"limit", "", systemReason(errno)};
            return attemptWrite(file, kKept, c.rows);
        });
        if (*c.failedAt != '\0') {
            EXPECT_EQ(a.failedAt, c.failedAt) << a.reason;
            EXPECT_EQ(a.recorded, c.recorded);
        } else {
            EXPECT_TRUE(a.failedAt == "record" || a.failedAt == "commit") << a.failedAt;
            EXPECT_GE(a.recorded, c.recorded) << "the first batch was full when it failed";
        }
        EXPECT_EQ(a.stage, file);
        // Past the limit write() fails with EFBIG, an I/O error to SQLite (SQLITE_IOERR_WRITE);
        // only ENOSPC reads "database or disk is full".
        EXPECT_EQ(a.reason, "disk I/O error");

        EXPECT_TRUE(holds(file, before)) << "the failed batch never reached the file";
        EXPECT_EQ(integrity(file), "ok");
        EXPECT_EQ(checksKept(file), kKept);
        const Attempt later = attemptWrite(file, kKept, 10);
        EXPECT_EQ(later.failedAt, "") << later.reason;
        EXPECT_EQ(checksKept(file), kKept + 10) << "written again once there is room";
    }
}

// What a folder holds, each name with what it holds, a link with where it points: links are not
// followed, so a write through one shows in its target.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            files[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) {
            // Its size and a digest: enough to see a write, short enough to print.
            const std::string bytes = fileText(entry.path().string());
            files[name] = std::to_string(bytes.size()) + " bytes, " +
                          std::to_string(std::hash<std::string>{}(bytes));
        } else
            files[name] = "folder";
    }
    return files;
}

void makeFile(const std::string& file, mode_t mode, uid_t owner)
{
    writeFile(file, "");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

TEST_F(BadPoolFile, AFileOthersCouldReadOrPlantIsRefusedBeforeAnythingIsWritten)
{
    const uid_t me = ::geteuid();
    const std::string ownerReason = "owned by another user (uid " + std::to_string(kNobody) +
                                    "), who could read the passwords it may hold";
    const auto openTo = [](const char* mode) {
        return std::string("open to others (mode ") + mode +
               "): whoever reads it reads the passwords it may hold (chmod 600)";
    };
    const std::string linkReason =
        "a symbolic link: a pool is opened by its own name (give the file it points to)";
    const struct {
        const char* name;
        bool otherUser; // needs root to make
        // Makes what is at pool in its folder; returns the file the refusal names.
        std::function<std::string(const std::string& pool)> plant;
        std::string reason;
    } cases[] = {
        {"an empty file of another user, open to all", true,
         [](const std::string& pool) {
             makeFile(pool, 0666, kNobody);
             return pool;
         },
         ownerReason},
        {"a private pool of another user", true,
         [this](const std::string& pool) {
             ::rename(committedPool("theirs.db", 10).c_str(), pool.c_str());
             giveTo(pool, kNobody);
             return pool;
         },
         ownerReason},
        {"an empty file of one's own, open to all", false,
         [&](const std::string& pool) {
             makeFile(pool, 0666, me);
             return pool;
         },
         openTo("0666")},
        {"a pool made before pools had to be private", false,
         [&](const std::string& pool) {
             ::rename(committedPool("older.db", 10).c_str(), pool.c_str());
             EXPECT_EQ(::chmod(pool.c_str(), 0644), 0);
             return pool;
         },
         openTo("0644")},
        {"a link to an empty file", false,
         [&](const std::string& pool) {
             makeFile(pool + ".target", 0644, me);
             EXPECT_EQ(::symlink("pool.db.target", pool.c_str()), 0);
             return pool;
         },
         linkReason},
        {"a link to one's own private pool", false,
         [&](const std::string& pool) {
             ::rename(committedPool("linked.db", 10).c_str(), (pool + ".target").c_str());
             EXPECT_EQ(::symlink("pool.db.target", pool.c_str()), 0);
             return pool;
         },
         linkReason},
        {"a link to nothing", false,
         [&](const std::string& pool) {
             EXPECT_EQ(::symlink("nowhere.db", pool.c_str()), 0);
             return pool;
         },
         linkReason},
        {"a folder", false,
         [&](const std::string& pool) {
             EXPECT_EQ(::mkdir(pool.c_str(), 0700), 0);
             return pool;
         },
         "not a regular file"},
        {"a -wal file of another user beside one's own pool", true,
         [&](const std::string& pool) {
             ::rename(committedPool("walled.db", 10).c_str(), pool.c_str());
             makeFile(pool + "-wal", 0666, kNobody);
             return pool + "-wal";
         },
         ownerReason},
        {"a -journal file open to all beside one's own empty file", false,
         [&](const std::string& pool) {
             makeFile(pool, 0600, me);
             makeFile(pool + "-journal", 0644, me);
             return pool + "-journal";
         },
         openTo("0644")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherUser && me != 0) {
            std::cout << "not root: no file of another user to try for " << c.name << "\n";
            continue;
        }
        const std::string folder = path(("case" + std::to_string(n++)).c_str());
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string pool = folder + "/pool.db";
        const std::string named = c.plant(pool);
        const auto before = snapshot(folder);

        const Attempt written = attemptWrite(pool, 100, 10);
        EXPECT_EQ(written.failedAt, "open");
        EXPECT_EQ(written.stage, named);
        EXPECT_EQ(written.reason, c.reason);
        try {
            openPoolDatabase(pool, false);
            ADD_FAILURE() << "opened for reading";
        } catch (const Failure& f) {
            EXPECT_EQ(f.stage(), named);
            EXPECT_EQ(f.reason(), c.reason);
        }
        EXPECT_EQ(snapshot(folder), before) << "nothing written, nothing made";
    }
}

TEST_F(BadPoolFile, APoolAndItsJournalsAreMadePrivateWhateverTheUmask)
{
    const mode_t umaskBefore = ::umask(0);
    const std::string file = path("new.db");
    {
        ProxyPool pool(file);
        pool.recordOutcome(numbered(0));
        pool.commit();
        for (const char* side : {"", "-wal", "-shm"}) {
            struct stat s {};
            ASSERT_EQ(::stat((file + side).c_str(), &s), 0) << side;
            EXPECT_EQ(s.st_mode & 07777, 0600u) << side;
        }
    }
    // A database made through the thin owner is private too.
    const std::string other = path("other.db");
    {
        SqliteDatabase db(other, false, 1000);
        db.exec("CREATE TABLE notes(text TEXT)");
    }
    ::umask(umaskBefore);
    struct stat s {};
    ASSERT_EQ(::stat(other.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);

    // An empty private file of one's own is made the pool, as one missing would be.
    const std::string empty = path("empty.db");
    makeFile(empty, 0600, ::geteuid());
    EXPECT_EQ(attemptWrite(empty, 0, 1).failedAt, "");
    EXPECT_EQ(checksKept(empty), 1);
}

} // namespace
