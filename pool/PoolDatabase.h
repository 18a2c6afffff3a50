#pragma once

#include "pool/Sqlite.h"

#include <memory>
#include <string>

namespace quarrix {

// The pool's file, opened for a run: its tables ready (made in a new file, an older version
// upgraded), WAL mode (readers never wait for a writer, nor a writer for readers) and a busy
// time-out for the locks of other runs. With create, a missing file is made by this program,
// readable by its owner alone (it may hold passwords); without it, a missing or empty file is
// refused. A file already there, and its -journal, -wal and -shm files, must be regular files
// (not links) of this user, closed to group and others: otherwise Failure(path, why), before
// SQLite opens it. Throws Failure(path, reason) for a file that is not SQLite, damaged, of
// another program or of a newer version; nothing is written to such a file.
std::unique_ptr<SqliteDatabase> openPoolDatabase(const std::string& path, bool create);

} // namespace quarrix
