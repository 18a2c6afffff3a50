#include "check/CheckList.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "check/ProxyAddress.h"

#include <sys/stat.h>

namespace quarrix {

namespace {

// What a list is read by at a time.
constexpr std::size_t kReadPiece = 64 * 1024;

// One line of a list: skipped, taken or bad.
void sortLine(std::string_view line, long number, const std::function<void(std::string_view)>& take,
              const std::function<void(long number, std::string_view line)>& bad)
{
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = line.find_first_not_of(kBlank);
    if (first == std::string_view::npos || line[first] == '#')
        return;
    line = line.substr(first, line.find_last_not_of(kBlank) + 1 - first);
    if (parseProxyAddress(line))
        take(line);
    else
        bad(number, line);
}

} // namespace

void readCheckList(const std::string& path, const std::function<void(std::string_view)>& take,
                   const std::function<void(long number, std::string_view line)>& bad)
{
    FileDescriptor file = FileDescriptor::openInput(path);
    const Failure tooLarge(file.name(), "larger than " + std::to_string(kMaxCheckList >> 30) +
                                            " GiB: not a list of ip:port lines");
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > kMaxCheckList)
        throw tooLarge;
    std::string chunk(kReadPiece, '\0');
    std::string line;
    long number = 0;
    std::uint64_t total = 0;
    while (const std::size_t got = file.read(chunk.data(), chunk.size())) {
        total += got;
        if (total > kMaxCheckList)
            throw tooLarge;
        for (std::string_view rest(chunk.data(), got); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            // Past its first kMaxCheckLine bytes a line is no ip:port anyway; it is not kept.
            line.append(part.substr(0, kMaxCheckLine - std::min(line.size(), kMaxCheckLine)));
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
            sortLine(line, ++number, take, bad);
            line.clear();
        }
    }
    if (!line.empty())
        sortLine(line, ++number, take, bad);
}

} // namespace quarrix
