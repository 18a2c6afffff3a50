#include "pool/PoolEntries.h"

#include "pool/Sqlite.h"

#include <algorithm>
#include <cstdint>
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
           (!seenWithin || (e.lastSeen > 0 && e.lastSeen >= now - *seenWithin)) &&
           (!checkedSince || (e.lastChecked && *e.lastChecked >= *checkedSince));
}

void readPoolEntries(SqliteDatabase& db, const PoolFilter& filter, bool withSources,
                     const std::function<void(const PoolEntry&)>& each)
{
    withSources = withSources || filter.seenWithin.has_value();
    std::vector<PoolEntry> out;
    // One snapshot: a run writing meanwhile changes none of what is read.
    inReadTransaction(db, [&] {
        std::vector<Sighting> sightings;
        std::unordered_map<std::int64_t, std::string> sources;
        if (withSources) {
            sightings = readSightings(db);
            sources = readSources(db);
        }
        // Room for every entry at once: a large pool is read without moving what was read.
        out.reserve(static_cast<std::size_t>(
            std::max<std::int64_t>(0, db.integer("SELECT coalesce(max(id), 0) FROM entries"))));
        // One read, in the order the entries came; those of a batch are together in the file.
        SqliteStatement query(db, "SELECT f.id, f.ip, f.port, f.user, f.password, e.protocol, "
                                  "f.first_seen, e.last_live, e.checks, e.recent, e.anonymity, "
                                  "e.exit, e.country, e.asn, e.altered, e.last_checked "
                                  "FROM entries e JOIN finds f ON f.id = e.find ORDER BY e.id");
        while (query.step()) {
            // What the filters look at first, without a copy: most rows of a large pool go.
            const RecentSummary recent = summarizeRecent(query.view(9));
            const std::optional<Protocol> protocol = protocolNamed(query.view(5));
            const std::string_view anonymity = query.view(10);
            const std::string_view country = query.view(12);
            if (!protocol || (filter.live && !recent.lastLive) ||
                !among(filter.protocols, *protocol) ||
                (!filter.anonymity.empty() &&
                 (anonymity.empty() || !among(filter.anonymity, std::string(anonymity)))) ||
                (!filter.countries.empty() &&
                 (country.empty() || !among(filter.countries, std::string(country)))) ||
                (filter.maxMs && !(recent.medianMs && *recent.medianMs <= *filter.maxMs)) ||
                (filter.minUptime && recent.uptime() < *filter.minUptime) ||
                (filter.checkedSince &&
                 (query.isNull(15) || query.integer(15) < *filter.checkedSince)))
                continue;
            PoolEntry& e = out.emplace_back();
            e.address.ip = static_cast<std::uint32_t>(query.integer(1));
            e.address.port = static_cast<std::uint16_t>(query.integer(2));
            e.protocol = *protocol;
            e.recent = recent;
            e.anonymity = anonymity;
            e.country = country;
            if (!query.isNull(3))
                e.login = ProxyCredentials{query.text(3), query.text(4)};
            e.firstSeen = query.integer(6);
            if (!query.isNull(7))
                e.lastLive = query.integer(7);
            e.checks = query.integer(8);
            if (!query.isNull(15))
                e.lastChecked = query.integer(15);
            e.exit = query.view(11);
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
                if (!filter.wants(e))
                    out.pop_back();
            }
        }
    });
    // Handed on in the order of a key of each: an entry is too large to be moved about.
    struct Rank {
        int live, checks; // uptime as live / checks, compared without division
        std::int64_t medianMs;
        std::uint32_t at;
    };
    std::vector<Rank> ranks;
    ranks.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const RecentSummary& r = out[i].recent;
        ranks.push_back({r.live, std::max(r.checks, 1), r.medianMs.value_or(INT64_MAX),
                         static_cast<std::uint32_t>(i)});
    }
    std::sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
        const std::int64_t left = std::int64_t{a.live} * b.checks;
        const std::int64_t right = std::int64_t{b.live} * a.checks;
        if (left != right)
            return left > right;
        if (a.medianMs != b.medianMs)
            return a.medianMs < b.medianMs;
        return a.at < b.at;
    });
    for (const Rank& r : ranks)
        each(out[r.at]);
}

std::vector<PoolEntry> readPoolEntries(SqliteDatabase& db, const PoolFilter& filter,
                                       bool withSources)
{
    std::vector<PoolEntry> out;
    readPoolEntries(db, filter, withSources, [&](const PoolEntry& e) { out.push_back(e); });
    return out;
}

} // namespace quarrix
