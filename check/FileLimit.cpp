#include "check/FileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace quarrix {

std::uint64_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

int jobsUnderFileLimit(int requested, std::uint64_t openFiles)
{
    const std::uint64_t room = openFiles > kSpareDescriptors ? openFiles - kSpareDescriptors : 1;
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(requested), room));
}

} // namespace quarrix
