#include "pool/RecentChecks.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quarrix {

std::string recentItem(bool live, std::int64_t milliseconds)
{
    const std::int64_t ms = std::clamp<std::int64_t>(milliseconds, 0, 9'999'999);
    std::string item(kRecentItem, '0');
    item[0] = live ? '1' : '0';
    const std::string digits = std::to_string(ms);
    item.replace(kRecentItem - digits.size(), digits.size(), digits);
    return item;
}

RecentSummary summarizeRecent(std::string_view recent)
{
    RecentSummary s;
    std::array<std::int64_t, kRecentChecks> live{};
    for (std::size_t at = 0; at + kRecentItem <= recent.size() && s.checks < int{kRecentChecks};
         at += kRecentItem) {
        const std::string_view item = recent.substr(at, kRecentItem);
        std::int64_t ms = 0;
        const auto [end, error] = std::from_chars(item.data() + 1, item.data() + item.size(), ms);
        if ((item[0] != '0' && item[0] != '1') || error != std::errc() ||
            end != item.data() + item.size())
            continue;
        if (s.checks == 0)
            s.lastLive = item[0] == '1';
        ++s.checks;
        if (item[0] == '1')
            live[static_cast<std::size_t>(s.live++)] = ms;
    }
    if (s.live > 0) {
        const auto end = live.begin() + s.live;
        std::sort(live.begin(), end);
        // Of an even count, the lower middle: a time one of the checks took.
        s.medianMs = live[static_cast<std::size_t>((s.live - 1) / 2)];
    }
    return s;
}

} // namespace quarrix
