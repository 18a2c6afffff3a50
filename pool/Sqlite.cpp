#include "pool/Sqlite.h"

#include "base/Failure.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace quarrix {

SqliteDatabase::SqliteDatabase(std::string path, bool mustExist, int busyMs)
    : path_(std::move(path))
{
    // A file made here is private, as a pool must be: SQLite would make it 0644.
    if (!mustExist) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            throw Failure(path_, systemReason(errno));
    }
    const int flags =
        SQLITE_OPEN_READWRITE | (mustExist ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    const int code = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure(path_, reason);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyMs);
}

SqliteDatabase::~SqliteDatabase()
{
    // Statements are finalized before: their owners go first.
    sqlite3_close(db_);
}

void SqliteDatabase::fail(int code) const
{
    // SQLite's words for it speak of writing, though only a read was tried.
    if (sqlite3_extended_errcode(db_) == SQLITE_READONLY_DIRECTORY)
        throw Failure(path_, "cannot be read: its folder cannot be written, and the file in WAL "
                             "mode needs its -shm file beside it");
    const char* message = sqlite3_errmsg(db_);
    throw Failure(path_, message && *message ? message : sqlite3_errstr(code));
}

void SqliteDatabase::exec(const std::string& sql)
{
    if (const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        code != SQLITE_OK)
        fail(code);
}

std::int64_t SqliteDatabase::changes() const
{
    return sqlite3_changes64(db_);
}

std::int64_t SqliteDatabase::integer(const std::string& sql)
{
    SqliteStatement query(*this, sql);
    if (!query.step())
        throw Failure(path_, "no answer to: " + sql);
    return query.integer(0);
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, std::string_view sql) : db_(db)
{
    if (const int code = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
        code != SQLITE_OK)
        db.fail(code);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int at, std::int64_t value)
{
    if (const int code = sqlite3_bind_int64(statement_, at, value); code != SQLITE_OK)
        db_.fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int at, std::string_view text)
{
    if (const int code = sqlite3_bind_text(statement_, at, text.data(),
                                           static_cast<int>(text.size()), SQLITE_TRANSIENT);
        code != SQLITE_OK)
        db_.fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int at)
{
    if (const int code = sqlite3_bind_null(statement_, at); code != SQLITE_OK)
        db_.fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int at, const std::optional<std::int64_t>& value)
{
    return value ? bind(at, *value) : bindNull(at);
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    sqlite3_reset(statement_);
    db_.fail(code);
}

void SqliteStatement::reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

int SqliteStatement::columns() const
{
    return sqlite3_column_count(statement_);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string SqliteStatement::text(int column) const
{
    return std::string(view(column));
}

std::string_view SqliteStatement::view(int column) const
{
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes ? std::string_view(
                       reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string_view();
}

} // namespace quarrix
