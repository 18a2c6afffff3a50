#pragma once

#include <string>

namespace quarrix {

// The starter sources file installed with the program: share/quarrix/sources.txt beside the
// program's own folder (an installed tree, or the build tree), else where it was to be
// installed.
std::string defaultSourcesFile();

} // namespace quarrix
