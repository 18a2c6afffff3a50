#include "pool/PoolStats.h"

#include "pool/RecentChecks.h"
#include "pool/Sqlite.h"

namespace quarrix {

namespace {

// An entry whose last check was live.
constexpr const char* kLiveNow = "(substr(e.recent, 1, 1) = '1')";

std::vector<PoolStats::Count> counts(SqliteDatabase& db, const std::string& sql)
{
    std::vector<PoolStats::Count> out;
    SqliteStatement query(db, sql);
    while (query.step())
        out.push_back({query.text(0), query.integer(1), query.integer(2)});
    return out;
}

int band(const RecentSummary& recent)
{
    if (recent.live == 0)
        return 0;
    const double uptime = recent.uptime();
    return uptime < 0.5 ? 1 : uptime < 0.9 ? 2 : 3;
}

} // namespace

PoolStats readPoolStats(SqliteDatabase& db)
{
    // One read transaction: every figure of the same moment.
    PoolStats s;
    inReadTransaction(db, [&] {
        const std::string live = kLiveNow;
        s.finds = db.integer("SELECT count(*) FROM finds");
        s.neverChecked = db.integer("SELECT count(*) FROM finds f WHERE NOT EXISTS "
                                    "(SELECT 1 FROM entries e WHERE e.find = f.id)");
        s.entries = db.integer("SELECT count(*) FROM entries");
        s.liveNow = db.integer("SELECT count(*) FROM entries e WHERE " + live);
        s.uses = db.integer("SELECT coalesce(sum(uses), 0) FROM uses");
        s.failedUses = db.integer("SELECT coalesce(sum(failures), 0) FROM uses");
        s.protocols = counts(db, "SELECT protocol, count(*), sum(" + live +
                                     ") FROM entries e GROUP BY protocol ORDER BY protocol");
        s.anonymity = counts(db, "SELECT coalesce(anonymity, '-'), 0, count(*) FROM entries e "
                                 "WHERE " +
                                     live + " GROUP BY 1 ORDER BY 1");
        s.countries = counts(db, "SELECT coalesce(country, '-'), 0, count(*) FROM entries e "
                                 "WHERE " +
                                     live + " GROUP BY 1 ORDER BY 3 DESC, 1");
        SqliteStatement recent(db, "SELECT recent FROM entries");
        while (recent.step())
            ++s.uptimeBands[band(summarizeRecent(recent.text(0)))];
        SqliteStatement sources(
            db, "SELECT s.address, count(*), "
                "sum(NOT EXISTS (SELECT 1 FROM sightings o WHERE o.find = g.find AND "
                "o.source <> g.source)), "
                "sum(EXISTS (SELECT 1 FROM entries e WHERE e.find = g.find AND "
                "e.last_live IS NOT NULL)), "
                "sum(EXISTS (SELECT 1 FROM entries e WHERE e.find = g.find AND " +
                    live +
                    ")) "
                    "FROM sightings g JOIN sources s ON s.id = g.source GROUP BY g.source "
                    "ORDER BY s.address");
        while (sources.step())
            s.sources.push_back({sources.text(0), sources.integer(1), sources.integer(2),
                                 sources.integer(3), sources.integer(4)});
    });
    return s;
}

} // namespace quarrix
