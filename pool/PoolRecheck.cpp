#include "pool/PoolRecheck.h"

#include "pool/Sqlite.h"

#include <string>
#include <string_view>

namespace quarrix {

std::int64_t forgetStale(SqliteDatabase& db, std::int64_t window, std::int64_t now)
{
    std::int64_t removed = 0;
    inTransaction(db, [&] {
        const auto run = [&](const char* sql) {
            SqliteStatement statement(db, sql);
            const std::string_view text(sql);
            if (text.find("?1") != std::string_view::npos)
                statement.bind(1, window);
            if (text.find("?2") != std::string_view::npos)
                statement.bind(2, now - window);
            statement.step();
            return db.changes();
        };
        // Chosen once, before anything of theirs goes. An entry's first_seen is its first
        // check: entries are made by their checks.
        run("CREATE TEMP TABLE forgotten AS SELECT e.id, e.find FROM entries e JOIN finds f ON "
            "f.id = e.find WHERE e.last_checked IS NOT NULL AND substr(e.recent, 1, 1) = '0' "
            "AND e.last_checked - coalesce(e.last_live, e.first_seen) >= ?1 AND coalesce((SELECT "
            "max(last_seen) FROM sightings g WHERE g.find = f.id), f.first_seen) < ?2");
        run("DELETE FROM checks WHERE entry IN (SELECT id FROM forgotten)");
        run("DELETE FROM uses WHERE entry IN (SELECT id FROM forgotten)");
        removed = run("DELETE FROM entries WHERE id IN (SELECT id FROM forgotten)");
        // A find goes with its last entry.
        run("DELETE FROM forgotten WHERE EXISTS (SELECT 1 FROM entries e WHERE e.find = "
            "forgotten.find)");
        run("DELETE FROM sightings WHERE find IN (SELECT find FROM forgotten)");
        run("DELETE FROM finds WHERE id IN (SELECT find FROM forgotten)");
        run("DROP TABLE forgotten");
    });
    return removed;
}

void dueChecks(SqliteDatabase& db, const std::vector<Protocol>& protocols, bool withSources,
               const std::function<bool(const PoolDue&)>& each)
{
    // Classes: 0 never checked, 1 live at the last check, 2 dead at it. Entries of names that
    // are no protocol (a file written by hand) are passed over here, so that none stands in
    // the way of the others run after run. The source, when asked for, is the one that showed
    // the find last.
    SqliteStatement query(
        db,
        std::string("SELECT d.ip, d.port, d.user, d.password, d.protocol, ") +
            (withSources ? "(SELECT s.address FROM sightings g JOIN sources s ON s.id = "
                           "g.source WHERE g.find = d.find ORDER BY g.last_seen DESC "
                           "LIMIT 1)"
                         : "NULL") +
            " FROM ("
            "SELECT f.ip, f.port, f.user, f.password, e.protocol, f.id AS find, "
            "CASE WHEN e.last_checked IS NULL THEN 0 WHEN substr(e.recent, 1, 1) = '1' THEN 1 "
            "ELSE 2 END AS class, coalesce(e.last_checked, e.first_seen) AS since, e.id AS n "
            "FROM entries e JOIN finds f ON f.id = e.find WHERE e.protocol IN (?1, ?2, ?3, ?4) "
            "UNION ALL "
            "SELECT f.ip, f.port, f.user, f.password, NULL, f.id, 0, f.first_seen, 0 FROM finds f "
            "WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.find = f.id) "
            "ORDER BY class, since, n) d");
    const std::vector<Protocol> every{Protocol::Http, Protocol::Https, Protocol::Socks4,
                                      Protocol::Socks5};
    const std::vector<Protocol>& named = protocols.empty() ? every : protocols;
    for (std::size_t i = 0; i < named.size() && i < every.size(); ++i)
        query.bind(static_cast<int>(i) + 1, std::string_view(protocolName(named[i])));
    while (query.step()) {
        PoolDue due;
        due.address.ip = static_cast<std::uint32_t>(query.integer(0));
        due.address.port = static_cast<std::uint16_t>(query.integer(1));
        if (!query.isNull(2))
            due.login = ProxyCredentials{query.text(2), query.text(3)};
        if (!query.isNull(4))
            due.protocol = protocolNamed(query.view(4));
        due.source = query.text(5);
        if (!each(due))
            return;
    }
}

} // namespace quarrix
