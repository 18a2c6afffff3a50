#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quarrix {

// A thin owner of SQLite's C API: a database closed when it goes, statements finalized when
// they go, and every failure a Failure(path, SQLite's own words).
class SqliteDatabase {
public:
    // Opens path for reading and writing, made when missing (mode 0600) unless mustExist;
    // waits up to busyMs for another connection's lock. Throws Failure(path, reason).
    SqliteDatabase(std::string path, bool mustExist, int busyMs);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }
    // Runs statements that return no rows; throws Failure(path, reason).
    void exec(const std::string& sql);
    // Rows the last statement inserted, changed or deleted.
    std::int64_t changes() const;
    // The first column of the first row of a query that returns one integer.
    std::int64_t integer(const std::string& sql);
    // A failure of the last call, named by the file.
    [[noreturn]] void fail(int code) const;

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters from 1.
    SqliteStatement& bind(int at, std::int64_t value);
    SqliteStatement& bind(int at, std::string_view text);
    SqliteStatement& bindNull(int at);
    SqliteStatement& bind(int at, const std::optional<std::int64_t>& value);
    // True while there is a row; false once done. Throws Failure.
    bool step();
    // Ready for new parameters.
    void reset();

    // Of each row: how many columns it has.
    int columns() const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;
    std::string text(int column) const;
    // The same without a copy, good until the next step or reset.
    std::string_view view(int column) const;

private:
    SqliteDatabase& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Runs work in one write transaction, taken at once (BEGIN IMMEDIATE): all of it, or none
// when it throws.
template <typename Work> void inTransaction(SqliteDatabase& db, Work work)
{
    db.exec("BEGIN IMMEDIATE");
    try {
        work();
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const std::exception&) {
            // A failed COMMIT may have ended the transaction already.
        }
        throw;
    }
}

// Runs work in one read transaction: a snapshot of the file, whatever other runs write
// meanwhile.
template <typename Work> void inReadTransaction(SqliteDatabase& db, Work work)
{
    db.exec("BEGIN");
    try {
        work();
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const std::exception&) {
            // The first failure is the one worth telling.
        }
        throw;
    }
    db.exec("COMMIT");
}

} // namespace quarrix
