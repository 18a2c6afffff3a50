#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// An entry's last ten checks, as the pool keeps them beside it: the newest first, eight
// characters each, '1' for live or '0' for dead, then the milliseconds in seven digits
// (capped at 9999999). Fixed widths let one SQL statement put a new one in front and drop the
// eleventh.
inline constexpr std::size_t kRecentChecks = 10;
inline constexpr std::size_t kRecentItem = 8;

std::string recentItem(bool live, std::int64_t milliseconds);

// What the last ten say of an entry.
struct RecentSummary {
    int checks = 0;                       // of the last ten, those there are
    int live = 0;                         // of them, the live ones
    bool lastLive = false;                // the newest was live
    std::optional<std::int64_t> medianMs; // of the live ones; none when none was
    double uptime() const { return checks == 0 ? 0.0 : static_cast<double>(live) / checks; }
};

// Items that are not whole are passed over.
RecentSummary summarizeRecent(std::string_view recent);

} // namespace quarrix
