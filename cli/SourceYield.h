#pragma once

#include "match/FindSink.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace quarrix {

// What one source gave: its distinct addresses, those the pool did not hold before the run, and
// the addresses themselves when the live ones among them are to be counted after a check.
struct SourceTally {
    int distinct = 0;
    std::optional<int> fresh; // with a pool
    std::vector<std::uint64_t> keys;
};

// The yield of each source of a harvest, for the report users compare sources by: a sink in
// front of the run's others, which tallies each source's finds as they pass on to next (none when
// null). A source begins at its setSource; its tally is taken when its line ends.
class SourceYield final : public FindSink {
public:
    // known: the pool's finds before the run, or null without a pool. keepKeys: each tally keeps
    // its addresses, for the live ones of a check.
    SourceYield(FindSink* next, const std::unordered_set<std::uint64_t>* known, bool keepKeys)
        : next_(next), known_(known), keepKeys_(keepKeys)
    {
    }

    void setSource(std::string_view source) override;
    void setProtocol(std::string_view protocol) override;
    bool write(std::string_view find) override;
    void flush() override;

    // The tally of the source whose finds came last, once: the next take is empty.
    SourceTally take();
    // The tally of a source that gave nothing.
    SourceTally none() const;

private:
    FindSink* next_;
    const std::unordered_set<std::uint64_t>* known_;
    bool keepKeys_;
    std::unordered_set<std::uint64_t> seen_; // of the source now
    int fresh_ = 0;
};

} // namespace quarrix
