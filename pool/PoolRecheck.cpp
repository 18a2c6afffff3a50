#include "pool/PoolRecheck.h"

#include "pool/Sqlite.h"

namespace quarrix {

namespace {

constexpr const char* kStale = "coalesce(last_live, first_seen) < ?1";

} // namespace

std::int64_t forgetStale(SqliteDatabase& db, std::int64_t before)
{
    std::int64_t removed = 0;
    inTransaction(db, [&] {
        const auto run = [&](const std::string& sql) {
            SqliteStatement statement(db, sql);
            statement.bind(1, before).step();
            return db.changes();
        };
        run(std::string("DELETE FROM checks WHERE entry IN (SELECT id FROM entries WHERE ") +
            kStale + ")");
        removed = run(std::string("DELETE FROM entries WHERE ") + kStale);
        // A find stays while a source still shows it, to be checked again.
        const std::string orphans =
            "SELECT f.id FROM finds f WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE "
            "e.find = f.id) AND coalesce((SELECT max(last_seen) FROM sightings g WHERE "
            "g.find = f.id), f.first_seen) < ?1";
        run("DELETE FROM sightings WHERE find IN (" + orphans + ")");
        // Left without sightings now, the finds to go are those that have none and are old.
        run("DELETE FROM finds WHERE id IN (" + orphans + ")");
    });
    return removed;
}

std::vector<PoolDue> dueChecks(SqliteDatabase& db, const std::vector<Protocol>& protocols,
                               std::optional<std::int64_t> limit)
{
    // Classes: 0 never checked, 1 live at the last check, 2 dead at it.
    SqliteStatement query(
        db, "SELECT f.ip, f.port, f.user, f.password, e.protocol, "
            "CASE WHEN e.last_checked IS NULL THEN 0 WHEN substr(e.recent, 1, 1) = '1' THEN 1 "
            "ELSE 2 END, coalesce(e.last_checked, e.first_seen), e.id "
            "FROM entries e JOIN finds f ON f.id = e.find "
            "WHERE ?2 IS NULL OR e.protocol IN (?2, ?3, ?4, ?5) "
            "UNION ALL "
            "SELECT f.ip, f.port, f.user, f.password, NULL, 0, f.first_seen, 0 FROM finds f "
            "WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.find = f.id) "
            "ORDER BY 6, 7, 8 LIMIT ?1");
    query.bind(1, limit.value_or(-1));
    for (std::size_t i = 0; i < protocols.size() && i < 4; ++i)
        query.bind(static_cast<int>(i) + 2, std::string_view(protocolName(protocols[i])));
    std::vector<PoolDue> out;
    while (query.step()) {
        PoolDue due;
        due.address.ip = static_cast<std::uint32_t>(query.integer(0));
        due.address.port = static_cast<std::uint16_t>(query.integer(1));
        if (!query.isNull(2))
            due.login = ProxyCredentials{query.text(2), query.text(3)};
        if (!query.isNull(4)) {
            due.protocol = protocolNamed(query.text(4));
            if (!due.protocol)
                continue; // of a later version, perhaps
        }
        out.push_back(std::move(due));
    }
    return out;
}

} // namespace quarrix
