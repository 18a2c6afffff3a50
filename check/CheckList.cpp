#include "check/CheckList.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "check/ProxyAddress.h"

#include <sys/stat.h>

#include <algorithm>

namespace quarrix {

namespace {

// What a list is read by at a time.
constexpr std::size_t kReadPiece = 64 * 1024;

// The lines of a list, from pieces of its text cut anywhere, each sorted as it ends: skipped,
// taken or bad.
class ListLines {
public:
    using Take = std::function<void(std::string_view)>;
    using Bad = std::function<void(long number, std::string_view line)>;

    ListLines(const Take& take, const Bad& bad) : take_(take), bad_(bad) {}

    void read(std::string_view piece)
    {
        while (!piece.empty()) {
            const std::size_t end = piece.find('\n');
            const std::string_view part = piece.substr(0, end);
            // Past its first kMaxCheckLine bytes a line is no ip:port anyway; it is not kept.
            line_.append(part.substr(0, kMaxCheckLine - std::min(line_.size(), kMaxCheckLine)));
            if (end == std::string_view::npos)
                return;
            piece.remove_prefix(end + 1);
            sort();
        }
    }

    // The last line, when the text does not end with a break.
    void finish()
    {
        if (!line_.empty())
            sort();
    }

private:
    void sort()
    {
        ++number_;
        constexpr std::string_view kBlank = " \t\r\n";
        std::string_view line = line_;
        const std::size_t first = line.find_first_not_of(kBlank);
        if (first != std::string_view::npos && line[first] != '#') {
            line = line.substr(first, line.find_last_not_of(kBlank) + 1 - first);
            if (parseProxyLine(line))
                take_(line);
            else
                bad_(number_, line);
        }
        line_.clear();
    }

    const Take& take_;
    const Bad& bad_;
    std::string line_;
    long number_ = 0;
};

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
    ListLines lines(take, bad);
    std::string chunk(kReadPiece, '\0');
    std::uint64_t total = 0;
    while (const std::size_t got = file.read(chunk.data(), chunk.size())) {
        total += got;
        if (total > kMaxCheckList)
            throw tooLarge;
        lines.read(std::string_view(chunk.data(), got));
    }
    lines.finish();
}

void readCheckLines(std::string_view text, const std::function<void(std::string_view)>& take,
                    const std::function<void(long number, std::string_view line)>& bad)
{
    ListLines lines(take, bad);
    lines.read(text);
    lines.finish();
}

} // namespace quarrix
