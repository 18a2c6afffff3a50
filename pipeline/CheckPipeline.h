#pragma once

#include "check/ProxyChecker.h"
#include "harvest/SitesHarvest.h"
#include "match/MatchMode.h"
#include "pipeline/FindsToCheck.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quarrix {

class Failure;
class HarvestObserver;
class Lines;

// Finds gathered and checked through the judge, in three steps: the judge asked first (no
// finds are worth gathering when they cannot be checked), then the finds of a harvest, a scan
// or a list, each distinct one kept once, then every one checked. stop() ends the judge's ask,
// a harvest or the check at once, and every later one of them; a scan or a list is read to its
// end.
class CheckPipeline {
public:
    // With localToo, loopback, private and reserved finds are kept too.
    CheckPipeline(CheckSettings settings, bool localToo);
    CheckPipeline(const CheckPipeline&) = delete;
    CheckPipeline& operator=(const CheckPipeline&) = delete;

    // Asks the judge directly for the requester's own address, the one a transparent proxy
    // passes on. Throws CheckError when the judge cannot be used, or after a stop.
    void askJudge();

    // Every find of a harvest or a scan also goes to sink, as found (each sighting, not only
    // the first of a find); none when null.
    void copyFindsTo(FindSink* sink) { copy_ = sink; }

    // The finds of a harvest of the sites list. False when it was stopped.
    bool harvest(Lines& sites, const HarvestSettings& settings, HarvestObserver* observer);
    // The finds of local files; a file that cannot be read goes to failed, and the others are
    // still scanned. False when any could not be read.
    bool scan(const std::vector<std::string>& files, MatchMode mode,
              const std::function<void(const Failure&)>& failed);
    // The ip:port lines of a list (readCheckList); a line that is none goes to bad. Throws
    // Failure when the list cannot be read.
    void readList(const std::string& path,
                  const std::function<void(long number, std::string_view line)>& bad);
    // Finds known already, from source (a pool): FindsToCheck::add.
    FindsToCheck& knownFinds(std::string_view source)
    {
        finds_.setSource(source);
        return finds_;
    }
    const FindsToCheck& finds() const { return finds_; }

    // Checks every find with every protocol of the settings, handing each attempt to observer
    // as it ends. True when every attempt ended; false after a stop.
    bool check(CheckObserver& observer);
    // Only the checks of jobs, in their order.
    bool check(CheckObserver& observer, const std::vector<CheckJob>& jobs);

    // From any thread, at any step.
    void stop();

private:
    ProxyChecker checker_;
    FindsToCheck finds_;
    std::string own_; // the requester's address, as the judge saw it
    FindSink* copy_ = nullptr;

    // Where a harvest or a scan writes: the finds, and the copy when there is one.
    template <typename Run> auto intoFinds(Run run);

    std::mutex mutex_; // guards harvest_ against stop()
    SitesHarvest* harvest_ = nullptr;
    std::atomic<bool> stopped_ = false;
};

} // namespace quarrix
