#include "pool/PoolEntries.h"

#include "pool/Sqlite.h"

#include <algorithm>
#include <unordered_map>

namespace quarrix {

namespace {

template <typename Value> bool among(const std::vector<Value>& list, const Value& value)
{
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

struct Sighting {
    std::int64_t find;
    std::int64_t source;
    std::int64_t lastSeen;
};

// Every find's sightings, in the order of the finds (the table's own order).
std::vector<Sighting> readSightings(SqliteDatabase& db)
{
    std::vector<Sighting> out;
    SqliteStatement query(db, "SELECT find, source, last_seen FROM sightings ORDER BY find");
    while (query.step())
        out.push_back({query.integer(0), query.integer(1), query.integer(2)});
    return out;
}

std::unordered_map<std::int64_t, std::string> readSources(SqliteDatabase& db)
{
    std::unordered_map<std::int64_t, std::string> out;
    SqliteStatement query(db, "SELECT id, address FROM sources");
    while (query.step())
        out.emplace(query.integer(0), query.text(1));
    return out;
}

} // namespace

bool PoolFilter::wants(const PoolEntry& e) const
{
    return (!live || e.recent.lastLive) && among(protocols, e.protocol) &&
           (anonymity.empty() || (!e.anonymity.empty() && among(anonymity, e.anonymity))) &&
           (countries.empty() || (!e.country.empty() && among(countries, e.country))) &&
           (!maxMs || (e.recent.medianMs && *e.recent.medianMs <= *maxMs)) &&
           (!minUptime || e.recent.uptime() >= *minUptime) &&
           (!seenWithin || (e.lastSeen > 0 && e.lastSeen >= now - *seenWithin));
}

std::vector<PoolEntry> readPoolEntries(SqliteDatabase& db, const PoolFilter& filter,
                                       bool withSources)
{
    withSources = withSources || filter.seenWithin.has_value();
    std::vector<Sighting> sightings;
    std::unordered_map<std::int64_t, std::string> sources;
    if (withSources) {
        sightings = readSightings(db);
        sources = readSources(db);
    }
    // One read, in the order the entries came; those of a batch are together in the file.
    SqliteStatement query(db, "SELECT f.id, f.ip, f.port, f.user, f.password, e.protocol, "
                              "e.first_seen, e.last_live, e.checks, e.recent, e.anonymity, "
                              "e.exit, e.country, e.asn, e.altered "
                              "FROM entries e JOIN finds f ON f.id = e.find ORDER BY e.id");
    std::vector<PoolEntry> out;
    PoolEntry e;
    while (query.step()) {
        const std::optional<Protocol> protocol = protocolNamed(query.text(5));
        if (!protocol)
            continue; // of a later version, perhaps: not ours to judge
        e = PoolEntry();
        e.address.ip = static_cast<std::uint32_t>(query.integer(1));
        e.address.port = static_cast<std::uint16_t>(query.integer(2));
        e.protocol = *protocol;
        e.recent = summarizeRecent(query.text(9));
        e.anonymity = query.text(10);
        e.country = query.text(12);
        // The cheap tests first: most rows of a large pool are filtered out.
        if ((filter.live && !e.recent.lastLive) || !among(filter.protocols, e.protocol) ||
            (!filter.anonymity.empty() && !filter.wants(e)))
            continue;
        if (!query.isNull(3))
            e.login = ProxyCredentials{query.text(3), query.text(4)};
        e.firstSeen = query.integer(6);
        if (!query.isNull(7))
            e.lastLive = query.integer(7);
        e.checks = query.integer(8);
        e.exit = query.text(11);
        if (!query.isNull(13))
            e.asn = query.integer(13);
        if (!query.isNull(14))
            e.altered = query.integer(14) != 0;
        if (withSources) {
            const std::int64_t find = query.integer(0);
            auto at =
                std::lower_bound(sightings.begin(), sightings.end(), find,
                                 [](const Sighting& s, std::int64_t f) { return s.find < f; });
            for (; at != sightings.end() && at->find == find; ++at) {
                e.lastSeen = std::max(e.lastSeen, at->lastSeen);
                if (const auto name = sources.find(at->source); name != sources.end())
                    e.sources.push_back(name->second);
            }
        }
        if (filter.wants(e))
            out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), [](const PoolEntry& a, const PoolEntry& b) {
        if (a.recent.uptime() != b.recent.uptime())
            return a.recent.uptime() > b.recent.uptime();
        if (a.recent.medianMs.has_value() != b.recent.medianMs.has_value())
            return a.recent.medianMs.has_value();
        return a.recent.medianMs.value_or(0) < b.recent.medianMs.value_or(0);
    });
    return out;
}

} // namespace quarrix
