#include "pool/PoolDatabase.h"

#include "base/Failure.h"
#include "pool/PoolSchema.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarrix {

namespace {

constexpr int kBusyMs = 10'000;

// Why a file already there may not hold this user's pool (it may hold proxy passwords), or
// empty when it may. lstat, so that a link is seen as one and never followed.
std::string refusal(const struct stat& s)
{
    if (S_ISLNK(s.st_mode))
        return "a symbolic link: a pool is opened by its own name (give the file it points to)";
    if (!S_ISREG(s.st_mode))
        return "not a regular file";
    if (s.st_uid != ::geteuid())
        return "owned by another user (uid " + std::to_string(s.st_uid) +
               "), who could read the passwords it may hold";
    if ((s.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(s.st_mode & 07777));
        return std::string("open to others (mode ") + mode +
               "): whoever reads it reads the passwords it may hold (chmod 600)";
    }
    return {};
}

// Throws unless path is missing (false) or a file of this user alone (true).
bool checkOwnFile(const std::string& path)
{
    struct stat s {};
    if (::lstat(path.c_str(), &s) != 0) {
        if (errno == ENOENT)
            return false;
        throw Failure(path, systemReason(errno));
    }
    if (std::string why = refusal(s); !why.empty())
        throw Failure(path, why);
    return true;
}

// A new pool is made by this program alone, private from the start: SQLite gives its journal
// files the mode of the database, and would make the file itself 0644.
void makePrivate(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        throw Failure(path, systemReason(errno));
}

} // namespace

std::unique_ptr<SqliteDatabase> openPoolDatabase(const std::string& path, bool create)
{
    if (create)
        makePrivate(path);
    if (!checkOwnFile(path))
        // SQLite would say only that it cannot open it.
        throw Failure(path, systemReason(ENOENT));
    // SQLite writes the pool's rows into these too, and opens them as it finds them.
    for (const char* side : {"-journal", "-wal", "-shm"})
        checkOwnFile(path + side);
    auto db = std::make_unique<SqliteDatabase>(path, true, kBusyMs);
    preparePoolSchema(*db, create);
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    return db;
}

} // namespace quarrix
