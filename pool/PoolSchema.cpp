#include "pool/PoolSchema.h"

#include "base/Failure.h"
#include "pool/Sqlite.h"

#include <string>

namespace quarrix {

namespace {

constexpr const char* kVersion1 = R"sql(
CREATE TABLE sources (
    id INTEGER PRIMARY KEY,
    address TEXT NOT NULL UNIQUE
);
CREATE TABLE finds (
    id INTEGER PRIMARY KEY,
    ip INTEGER NOT NULL,
    port INTEGER NOT NULL,
    user TEXT,
    password TEXT,
    first_seen INTEGER NOT NULL,
    UNIQUE (ip, port)
);
CREATE TABLE sightings (
    find INTEGER NOT NULL REFERENCES finds(id),
    source INTEGER NOT NULL REFERENCES sources(id),
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (find, source)
) WITHOUT ROWID;
CREATE TABLE entries (
    id INTEGER PRIMARY KEY,
    find INTEGER NOT NULL REFERENCES finds(id),
    protocol TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    last_checked INTEGER,
    last_live INTEGER,
    UNIQUE (find, protocol)
);
CREATE TABLE checks (
    entry INTEGER NOT NULL REFERENCES entries(id),
    at INTEGER NOT NULL,
    live INTEGER NOT NULL,
    reason TEXT,
    ms INTEGER NOT NULL,
    anonymity TEXT,
    exit TEXT,
    country TEXT,
    asn INTEGER,
    altered INTEGER
);
CREATE INDEX checks_of_entry ON checks (entry, at);
)sql";

} // namespace

void preparePoolSchema(SqliteDatabase& db)
{
    // Read before anything is written: a file that is not SQLite fails here, as it is.
    const std::int64_t application = db.integer("PRAGMA application_id");
    const std::int64_t version = db.integer("PRAGMA user_version");
    const std::int64_t tables = db.integer("SELECT count(*) FROM sqlite_master");
    if (application == 0 && version == 0 && tables == 0) {
        db.exec("BEGIN IMMEDIATE");
        try {
            // Another run may have made it meanwhile: looked at again under the lock.
            if (db.integer("SELECT count(*) FROM sqlite_master") == 0) {
                db.exec(kVersion1);
                db.exec("PRAGMA application_id = " + std::to_string(kPoolApplicationId));
                db.exec("PRAGMA user_version = " + std::to_string(kPoolSchemaVersion));
            }
            db.exec("COMMIT");
        } catch (...) {
            db.exec("ROLLBACK");
            throw;
        }
        return preparePoolSchema(db);
    }
    if (application != kPoolApplicationId)
        throw Failure(db.path(), "not a proxy pool: a database of another program");
    if (version > kPoolSchemaVersion)
        throw Failure(db.path(), "a pool of a newer quarrix-harvest (version " +
                                     std::to_string(version) + "; this one reads up to " +
                                     std::to_string(kPoolSchemaVersion) + ")");
    if (version < 1)
        throw Failure(db.path(), "a pool of an unknown version " + std::to_string(version));
}

} // namespace quarrix
