#include "pool/PoolSchema.h"

#include "base/Failure.h"
#include "pool/RecentChecks.h"
#include "pool/Sqlite.h"

#include <string>

namespace quarrix {

namespace {

// The tables of a new file, of the newest version, with kUses.
constexpr const char* kTables = R"sql(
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
    checks INTEGER NOT NULL DEFAULT 0,
    recent TEXT NOT NULL DEFAULT '',
    anonymity TEXT,
    exit TEXT,
    country TEXT,
    asn INTEGER,
    altered INTEGER,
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

// Version 1 kept no summary beside an entry.
constexpr const char* kFrom1To2 = R"sql(
ALTER TABLE entries ADD COLUMN checks INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entries ADD COLUMN recent TEXT NOT NULL DEFAULT '';
ALTER TABLE entries ADD COLUMN anonymity TEXT;
ALTER TABLE entries ADD COLUMN exit TEXT;
ALTER TABLE entries ADD COLUMN country TEXT;
ALTER TABLE entries ADD COLUMN asn INTEGER;
ALTER TABLE entries ADD COLUMN altered INTEGER;
)sql";

// The uses a rotating proxy makes of each entry, kept apart from its checks. Version 2 had
// none: those uses went into checks, and cannot be told from them now.
constexpr const char* kUses = R"sql(
CREATE TABLE uses (
    entry INTEGER PRIMARY KEY REFERENCES entries(id),
    uses INTEGER NOT NULL,
    failures INTEGER NOT NULL,
    last_use INTEGER NOT NULL
);
)sql";

// Every check so far, in the order they were made, summed up beside its entry as a new one
// would be.
void summarizeChecks(SqliteDatabase& db)
{
    SqliteStatement checks(db, "SELECT entry, at, live, ms, anonymity, exit, country, asn, altered "
                               "FROM checks ORDER BY entry, at, rowid");
    SqliteStatement checked(db, poolsql::kEntryChecked);
    while (checks.step()) {
        checked.bind(1, checks.integer(0)).bind(2, checks.integer(1)).bind(3, checks.integer(2));
        checked.bind(4, recentItem(checks.integer(2) != 0, checks.integer(3)));
        for (int column = 4; column <= 8; ++column) {
            if (checks.isNull(column))
                checked.bindNull(column + 1);
            else if (column == 7 || column == 8)
                checked.bind(column + 1, checks.integer(column));
            else
                checked.bind(column + 1, checks.text(column));
        }
        checked.step();
        checked.reset();
    }
}

} // namespace

void preparePoolSchema(SqliteDatabase& db, bool mayMake)
{
    // Read before anything is written: a file that is not SQLite fails here, as it is.
    const std::int64_t application = db.integer("PRAGMA application_id");
    const std::int64_t version = db.integer("PRAGMA user_version");
    const std::int64_t tables = db.integer("SELECT count(*) FROM sqlite_master");
    if (application == 0 && version == 0 && tables == 0) {
        if (!mayMake)
            throw Failure(db.path(), "not a proxy pool: an empty file");
        inTransaction(db, [&] {
            // Another run may have made it meanwhile: looked at again under the lock.
            if (db.integer("SELECT count(*) FROM sqlite_master") == 0) {
                db.exec(kTables);
                db.exec(kUses);
                db.exec("PRAGMA application_id = " + std::to_string(kPoolApplicationId));
                db.exec("PRAGMA user_version = " + std::to_string(kPoolSchemaVersion));
            }
        });
        return preparePoolSchema(db, mayMake);
    }
    if (application != kPoolApplicationId)
        throw Failure(db.path(), "not a proxy pool: a database of another program");
    if (version > kPoolSchemaVersion)
        throw Failure(db.path(), "a pool of a newer quarrix-harvest (version " +
                                     std::to_string(version) + "; this one reads up to " +
                                     std::to_string(kPoolSchemaVersion) + ")");
    if (version < 1)
        throw Failure(db.path(), "a pool of an unknown version " + std::to_string(version));
    if (version == 1) {
        inTransaction(db, [&] {
            // Another run may have upgraded it meanwhile.
            if (db.integer("PRAGMA user_version") != 1)
                return;
            db.exec(kFrom1To2);
            summarizeChecks(db);
            db.exec("PRAGMA user_version = 2");
        });
        return preparePoolSchema(db, mayMake);
    }
    if (version == 2) {
        inTransaction(db, [&] {
            if (db.integer("PRAGMA user_version") != 2)
                return;
            db.exec(kUses);
            db.exec("PRAGMA user_version = 3");
        });
        return preparePoolSchema(db, mayMake);
    }
}

} // namespace quarrix
