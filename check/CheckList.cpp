#include "check/CheckList.h"

#include "base/FileDescriptor.h"
#include "check/ProxyAddress.h"

namespace quarrix {

void readCheckList(const std::string& path, const std::function<void(std::string_view)>& take,
                   const std::function<void(long number, std::string_view line)>& bad)
{
    readCheckLines(FileDescriptor::openInput(path).readAll<std::string>(), take, bad);
}

void readCheckLines(std::string_view text, const std::function<void(std::string_view)>& take,
                    const std::function<void(long number, std::string_view line)>& bad)
{
    constexpr std::string_view kBlank = " \t\r\n";
    long number = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++number;
        const std::size_t first = line.find_first_not_of(kBlank);
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        line = line.substr(first, line.find_last_not_of(kBlank) + 1 - first);
        if (parseProxyAddress(line))
            take(line);
        else
            bad(number, line);
    }
}

} // namespace quarrix
