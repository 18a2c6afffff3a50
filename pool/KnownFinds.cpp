#include "pool/KnownFinds.h"

#include "pool/Sqlite.h"

namespace quarrix {

std::unordered_set<std::uint64_t> readKnownFinds(SqliteDatabase& db)
{
    std::unordered_set<std::uint64_t> keys;
    keys.reserve(static_cast<std::size_t>(db.integer("SELECT count(*) FROM finds")));
    SqliteStatement query(db, "SELECT ip, port FROM finds");
    while (query.step())
        keys.insert(static_cast<std::uint64_t>(query.integer(0)) << 16 |
                    static_cast<std::uint64_t>(query.integer(1)));
    return keys;
}

} // namespace quarrix
