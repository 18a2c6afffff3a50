#include "pipeline/CheckPipeline.h"

#include "check/CheckError.h"
#include "check/CheckList.h"
#include "match/FileScanner.h"
#include "pipeline/TeeSink.h"

#include <utility>

namespace quarrix {

CheckPipeline::CheckPipeline(CheckSettings settings, bool localToo)
    : checker_(std::move(settings)), finds_(localToo)
{
}

void CheckPipeline::askJudge()
{
    own_ = checker_.ownAddress();
}

template <typename Run> auto CheckPipeline::intoFinds(Run run)
{
    if (!copy_)
        return run(static_cast<FindSink&>(finds_));
    TeeSink both(finds_, *copy_);
    return run(static_cast<FindSink&>(both));
}

bool CheckPipeline::harvest(Lines& sites, const HarvestSettings& settings,
                            HarvestObserver* observer)
{
    SitesHarvest harvest(settings);
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        harvest_ = &harvest;
    }
    const bool completed =
        intoFinds([&](FindSink& sink) { return harvest.run(sites, sink, observer); });
    std::lock_guard lock(mutex_);
    harvest_ = nullptr;
    return completed;
}

bool CheckPipeline::scan(const std::vector<std::string>& files, MatchMode mode,
                         const std::function<void(const Failure&)>& failed)
{
    return intoFinds([&](FindSink& sink) { return scanFiles(files, mode, sink, failed); });
}

void CheckPipeline::readList(const std::string& path,
                             const std::function<void(long, std::string_view)>& bad)
{
    finds_.setSource(path);
    readCheckList(
        path, [this](std::string_view line) { finds_.writeLine(line); }, bad);
}

bool CheckPipeline::check(CheckObserver& observer)
{
    if (stopped_)
        return false;
    return checker_.run(finds_.addresses(), finds_.credentials(), own_, observer);
}

bool CheckPipeline::check(CheckObserver& observer, const std::vector<CheckJob>& jobs)
{
    if (stopped_)
        return false;
    return checker_.run(finds_.addresses(), finds_.credentials(), jobs, own_, observer);
}

void CheckPipeline::stop()
{
    stopped_ = true;
    checker_.stop();
    std::lock_guard lock(mutex_);
    if (harvest_)
        harvest_->stop();
}

} // namespace quarrix
