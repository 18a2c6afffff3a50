/*
 * Builds either a parallel harvest (jobs above one) or a single client for the one-line loop. run
 * and stop go to whichever exists, and stop also sets the flag that loop reads.
 */
#include "harvest/SitesHarvest.h"

#include "harvest/HarvestLoop.h"

namespace quarrix {

SitesHarvest::SitesHarvest(const HarvestSettings& settings)
    : reading_{settings.match, settings.kinds}
{
    if (settings.jobs > 1)
        parallel_.emplace(settings.fetch, settings.jobs, settings.perHost, reading_);
    else
        client_.emplace(settings.fetch);
}

bool SitesHarvest::run(Lines& sites, FindSink& results, HarvestObserver* observer)
{
    if (parallel_)
        return parallel_->run(sites, results, observer);
    return harvestSites(sites, results, *client_, stop_, observer, reading_);
}

void SitesHarvest::stop()
{
    stop_ = true;
    if (parallel_)
        parallel_->stop();
    else
        client_->cancel();
}

} // namespace quarrix
