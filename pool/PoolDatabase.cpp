#include "pool/PoolDatabase.h"

#include "base/Failure.h"
#include "pool/PoolSchema.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarrix {

namespace {

constexpr int kBusyMs = 10'000;

// A new pool is made private before SQLite opens it: SQLite gives its journal files the mode
// of the database.
void makePrivate(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        throw Failure(path, systemReason(errno));
}

} // namespace

std::unique_ptr<SqliteDatabase> openPoolDatabase(const std::string& path, bool create)
{
    if (create) {
        makePrivate(path);
    } else if (struct stat s{}; ::stat(path.c_str(), &s) != 0) {
        // SQLite would say only that it cannot open it.
        throw Failure(path, systemReason(errno));
    }
    auto db = std::make_unique<SqliteDatabase>(path, true, kBusyMs);
    preparePoolSchema(*db, create);
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    return db;
}

} // namespace quarrix
