#include "pipeline/FindsToCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quarrix {

void FindsToCheck::setSource(std::string_view source)
{
    if (sources_.back() != source)
        sources_.emplace_back(source);
}

bool FindsToCheck::write(std::string_view find)
{
    const std::optional<ProxyAddress> address = parseProxyAddress(find);
    if (!address) {
        ++notAddresses_;
        return false;
    }
    if (!seen_.insert(std::uint64_t{address->ip} << 16 | address->port).second)
        return false;
    if (!localToo_ && address->isLocalOrReserved()) {
        ++localOnes_;
        return false;
    }
    addresses_.push_back(*address);
    sourceOf_.push_back(static_cast<std::uint32_t>(sources_.size() - 1));
    return true;
}

int readCheckList(const std::string& path, FindsToCheck& finds, std::FILE* err)
{
    const bool fromInput = path == "-";
    const std::string name = fromInput ? std::string("standard input") : path;
    std::FILE* file = fromInput ? stdin : std::fopen(path.c_str(), "r");
    if (!file) {
        std::fprintf(err, "quarrix-harvest: %s: %s\n", name.c_str(), std::strerror(errno));
        return 2;
    }
    finds.setSource(path);
    char* buffer = nullptr;
    std::size_t capacity = 0;
    long number = 0;
    for (ssize_t got; (got = ::getline(&buffer, &capacity, file)) >= 0;) {
        ++number;
        std::string_view line(buffer, static_cast<std::size_t>(got));
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r\n") + 1 - first);
        if (!parseProxyAddress(line)) {
            // Shown as ASCII text, whatever bytes the line holds: no control character, of
            // either set, reaches the terminal.
            std::string shown(line.substr(0, 200));
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    c = '?';
            std::fprintf(err, "quarrix-harvest: %s:%ld: not an ip:port: %s\n", name.c_str(), number,
                         shown.c_str());
            continue;
        }
        finds.write(line);
    }
    const int error = std::ferror(file) ? errno : 0;
    std::free(buffer);
    if (!fromInput)
        std::fclose(file);
    if (error != 0) {
        std::fprintf(err, "quarrix-harvest: %s: %s\n", name.c_str(), std::strerror(error));
        return 2;
    }
    return 0;
}

} // namespace quarrix
