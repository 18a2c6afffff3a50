#include "cli/CommandSettings.h"

#include "sources/PageFiles.h"

#include "pool/ProxyPool.h"

#include <algorithm>
#include <cmath>

namespace quarrix {

namespace {

// At least 1: a time-out of 0 would be none at all.
std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(std::max(1LL, std::llround(seconds * 1000)));
}

} // namespace

HarvestSettings harvestSettings(const CommandLine& line)
{
    HarvestSettings settings;
    HttpClientOptions& fetch = settings.fetch;
    fetch.https = line.https;
    fetch.insecure = line.insecure;
    fetch.maxRedirects = line.follow ? kMaxRedirects : 0;
    if (line.connectTimeout)
        fetch.connectTimeout = milliseconds(*line.connectTimeout);
    if (line.timeout)
        fetch.readTimeout = milliseconds(*line.timeout);
    settings.jobs = line.jobs;
    settings.perHost = line.perHost;
    settings.match = line.match;
    return settings;
}

HarvestSettings harvestSettingsWithCache(const CommandLine& line)
{
    HarvestSettings settings = harvestSettings(line);
    if (!line.cache.empty())
        settings.fetch.cache = std::make_shared<PageFiles>(
            line.cache, static_cast<std::uint64_t>(line.cacheMaxMb) * 1024 * 1024);
    return settings;
}

CheckSettings checkSettings(const CommandLine& line)
{
    CheckSettings settings;
    if (line.judge)
        settings.judge = *line.judge;
    settings.protocols = line.protocols;
    settings.jobs = line.checkJobs;
    settings.timeout = milliseconds(line.checkTimeout);
    settings.insecure = line.insecure;
    settings.detect = line.detectProtocols;
    settings.confirm = line.confirm;
    settings.integrity = line.integrity;
    return settings;
}

PoolFilter poolFilter(const CommandLine& line)
{
    PoolFilter f;
    f.live = line.live;
    if (line.protocolsGiven)
        f.protocols = line.protocols;
    for (const Anonymity a : line.anonymity)
        f.anonymity.emplace_back(anonymityName(a));
    f.countries = line.countries;
    f.maxMs = line.maxMs;
    f.minUptime = line.minUptime;
    f.seenWithin = line.seenWithin;
    f.now = poolNow();
    return f;
}

FindOptions findOptions(const CommandLine& line)
{
    return {line.match, line.unique, line.format, !line.sources.empty()};
}

} // namespace quarrix
