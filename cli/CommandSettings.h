#pragma once

#include "check/ProxyChecker.h"
#include "cli/CommandLine.h"
#include "cli/FindWriter.h"
#include "harvest/SitesHarvest.h"
#include "pool/PoolEntries.h"

namespace quarrix {

// The options of a command line as the settings of the engine's parts.

// How the harvest fetches and matches: the window's run unless options say otherwise.
HarvestSettings harvestSettings(const CommandLine& line);
// The same with the page cache of --cache opened, when given. Throws Failure when its folder
// cannot be made or read.
HarvestSettings harvestSettingsWithCache(const CommandLine& line);
// How the finds are checked, with --check or --check-list: the judge, the protocols, the
// attempts at once (as asked: the command lowers them under the open-file limit), the time-out,
// detection, confirmation and integrity. The key is the command's to read.
CheckSettings checkSettings(const CommandLine& line);
// Which pool entries an export or a server wants: the command line's filters, now.
PoolFilter poolFilter(const CommandLine& line);
// How the finds are matched and printed.
FindOptions findOptions(const CommandLine& line);

} // namespace quarrix
