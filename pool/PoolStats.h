#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarrix {

class SqliteDatabase;

// What the pool holds, counted.
struct PoolStats {
    std::int64_t finds = 0;
    std::int64_t neverChecked = 0; // finds without an entry
    std::int64_t entries = 0;
    std::int64_t liveNow = 0; // entries whose last check was live
    // A rotating proxy's connections through the entries, and those of them that failed: kept
    // apart from the checks, counted in none of the figures above.
    std::int64_t uses = 0;
    std::int64_t failedUses = 0;

    struct Count {
        std::string name;
        std::int64_t entries = 0;
        std::int64_t liveNow = 0;
    };
    std::vector<Count> protocols; // by name
    std::vector<Count> anonymity; // of the live-now entries; liveNow alone counts
    std::vector<Count> countries; // the same; "-" when unknown
    // Entries by the share of live ones among their last ten checks: 0%, 1-49%, 50-89%,
    // 90-100%.
    std::int64_t uptimeBands[4] = {};

    // A source's yield.
    struct Source {
        std::string address;
        std::int64_t finds = 0;    // seen there
        std::int64_t distinct = 0; // seen there and in no other source
        std::int64_t everLive = 0; // of them, live at least once by some protocol
        std::int64_t liveNow = 0;  // of them, live by some protocol at the last check
    };
    std::vector<Source> sources; // by address
};

inline constexpr const char* kUptimeBands[4] = {"0%", "1-49%", "50-89%", "90-100%"};

// Throws Failure.
PoolStats readPoolStats(SqliteDatabase& db);

} // namespace quarrix
