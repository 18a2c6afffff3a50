#pragma once

#include "harvest/HarvestObserver.h"
#include "harvest/PageReading.h"
#include "harvest/ParallelHarvest.h"
#include "http/HttpClient.h"

#include <atomic>
#include <optional>

namespace quarrix {

class FindSink;
class Lines;

// How a harvest fetches and matches. The defaults are the window's run.
struct HarvestSettings {
    HttpClientOptions fetch;
    int jobs = 1; // fetches at once; 1 is the window's loop, one line after another
    int perHost = 2;
    MatchMode match = MatchMode::Classic;
    std::vector<SourceKind> kinds; // what a sources file says of each line; empty: sites
};

// One pass over a sites list as the settings ask: one line after another as the window's run
// goes (harvestSites), or several fetches at once (ParallelHarvest), the finds the same.
class SitesHarvest {
public:
    explicit SitesHarvest(const HarvestSettings& settings);
    SitesHarvest(const SitesHarvest&) = delete;
    SitesHarvest& operator=(const SitesHarvest&) = delete;

    // True when every line was worked (no stop).
    bool run(Lines& sites, FindSink& results, HarvestObserver* observer = nullptr);
    // From any thread, before the run or during it: the fetches in flight fail at once, and no
    // other starts.
    void stop();

private:
    PageReading reading_;
    std::optional<HttpClient> client_;
    std::optional<ParallelHarvest> parallel_;
    std::atomic<bool> stop_ = false;
};

} // namespace quarrix
