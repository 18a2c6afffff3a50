#pragma once

#include "match/MatchMode.h"
#include "sources/SourceFile.h"

#include <vector>

namespace quarrix {

// How a harvest reads the pages it fetched: the matching mode, and what the sources file says
// of each line (its finds' protocol, the format of its body). Without kinds, every line is a
// page, as in a sites file.
struct PageReading {
    MatchMode match = MatchMode::Classic;
    std::vector<SourceKind> kinds; // by line

    const SourceKind* kindOf(int line) const
    {
        const auto at = static_cast<std::size_t>(line);
        return line >= 0 && at < kinds.size() ? &kinds[at] : nullptr;
    }
};

} // namespace quarrix
