#pragma once

#include "check/Protocol.h"
#include "check/ProxyAddress.h"
#include "pool/RecentChecks.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

class SqliteDatabase;

// A (find, protocol) pair of the pool, with what its checks say.
struct PoolEntry {
    ProxyAddress address;
    std::optional<ProxyCredentials> login;
    Protocol protocol = Protocol::Http;
    std::int64_t firstSeen = 0; // of the find: when a source or a list first showed it
    std::optional<std::int64_t> lastLive;
    std::optional<std::int64_t> lastChecked;
    std::int64_t checks = 0; // all of them
    RecentSummary recent;    // the last ten
    // Of the last live check; empty when there was none.
    std::string anonymity;
    std::string exit;
    std::string country;
    std::optional<std::int64_t> asn;
    std::optional<bool> altered;
    std::vector<std::string> sources; // where the find was seen, by address
    std::int64_t lastSeen = 0;        // in any source; 0 when in none
};

// Which entries are wanted; an empty list or none is any.
struct PoolFilter {
    bool live = false; // the last check live
    std::vector<Protocol> protocols;
    std::vector<std::string> anonymity;       // of the last live check
    std::vector<std::string> countries;       // of the last live check's exit
    std::optional<std::int64_t> maxMs;        // the median of the live ones of the last ten
    std::optional<double> minUptime;          // the share of live ones of the last ten
    std::optional<std::int64_t> seenWithin;   // seconds before now, in a source
    std::optional<std::int64_t> checkedSince; // the last check at this time or later
    std::int64_t now = 0;

    bool wants(const PoolEntry& entry) const;
};

// Hands each wanted entry to each, best first: the highest uptime, then the lowest median
// (none last), then in the order they came. With sources, each one's sources are read too
// (needed by seenWithin). Throws Failure.
void readPoolEntries(SqliteDatabase& db, const PoolFilter& filter, bool withSources,
                     const std::function<void(const PoolEntry&)>& each);
// The same, gathered.
std::vector<PoolEntry> readPoolEntries(SqliteDatabase& db, const PoolFilter& filter,
                                       bool withSources);

} // namespace quarrix
