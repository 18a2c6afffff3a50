#include "cli/ScanCommand.h"

#include "cli/OutputBuffer.h"
#include "match/AddressScan.h"
#include "match/CellsScan.h"
#include "match/FindText.h"
#include "match/StrictScan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quarrix {

namespace {

// More than the longest find and the two characters after it that tell where it ends: a find
// that starts this close to the end of what has been read waits for the next chunk.
std::size_t reachOf(MatchMode mode)
{
    return mode == MatchMode::Cells ? std::size_t{kMaxCellsFind} + 3 : kMaxProxyText + 3;
}

class FileScanner {
public:
    explicit FileScanner(MatchMode mode)
        : mode_(mode), reach_(reachOf(mode)), buffer_(kScanChunk + reach_)
    {
    }

    // Prints the finds of the file; false with errno set when it cannot be read.
    bool scan(const std::string& path, FindSink& sink)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = scanOpen(fd, sink);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

private:
    bool scanOpen(int fd, FindSink& sink)
    {
        char* const text = buffer_.data();
        std::size_t have = 0;    // characters to search, entities decoded in cells mode
        std::size_t pending = 0; // bytes after them that may begin an entity cut by the read
        char before = ' ';       // the character before text, for the boundary rules
        bool last = false;
        while (true) {
            while (have + pending < buffer_.size() && !last) {
                char* const fresh = text + have + pending;
                const ssize_t got = ::read(fd, fresh, buffer_.size() - have - pending);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return false;
                std::size_t raw = pending + static_cast<std::size_t>(got);
                last = got == 0;
                // Nothing after the first NUL is searched.
                if (const void* nul = std::memchr(fresh, '\0', static_cast<std::size_t>(got))) {
                    raw = static_cast<std::size_t>(static_cast<const char*>(nul) - (text + have));
                    last = true;
                }
                if (mode_ != MatchMode::Cells) {
                    have += raw;
                    continue;
                }
                const char* rest;
                char* decoded =
                    decodeEntities(text + have, text + have + raw, text + have, last, rest);
                pending = static_cast<std::size_t>(text + have + raw - rest);
                std::memmove(decoded, rest, pending);
                have = static_cast<std::size_t>(decoded - text);
            }

            // The next search starts after the last find or where the finds stopped.
            const std::size_t limit = last ? have : have - reach_;
            std::size_t resume = limit;
            const auto take = [&](const char* begin, const char* end) {
                if (static_cast<std::size_t>(begin - text) >= limit)
                    return false;
                resume = std::max(resume, static_cast<std::size_t>(end - text));
                return true;
            };
            const auto normalised = [&](const char* begin, const char* end) {
                if (!take(begin, end))
                    return false;
                char find[kMaxProxyText];
                sink.write({find, static_cast<std::size_t>(formatFind(begin, end, find) - find)});
                return true;
            };
            switch (mode_) {
            case MatchMode::Classic:
                scanAddresses(text, text + have, [&](const char* begin, const char* end) {
                    if (!take(begin, end))
                        return false;
                    sink.write({begin, static_cast<std::size_t>(end - begin)});
                    return true;
                });
                break;
            case MatchMode::Strict:
                scanStrict(text, text + have, normalised, before);
                break;
            case MatchMode::Cells:
                scanCells(text, text + have, normalised, before);
                break;
            }
            if (last)
                return true;
            before = text[resume - 1];
            std::memmove(text, text + resume, have - resume + pending);
            have -= resume;
        }
    }

    MatchMode mode_;
    std::size_t reach_;
    std::vector<char> buffer_;
};

} // namespace

int scanFiles(const std::vector<std::string>& files, MatchMode mode, FindSink& sink,
              const std::function<void()>& beforeMessage, std::FILE* err)
{
    int status = 0;
    FileScanner scanner(mode);
    for (const std::string& path : files) {
        sink.setSource(path);
        if (!scanner.scan(path, sink)) {
            const int saved = errno;
            if (beforeMessage)
                beforeMessage();
            std::fprintf(err, "quarrix-harvest: %s: %s\n", path.c_str(), std::strerror(saved));
            status = 2;
        }
    }
    return status;
}

int runScan(const std::vector<std::string>& files, const FindOptions& options, std::FILE* out,
            std::FILE* err)
{
    OutputBuffer output(out);
    FindWriter sink(output, options);
    int status = scanFiles(
        files, options.match, sink, [&] { output.flush(); }, err);
    if (!output.flush() && status == 0) {
        std::fprintf(err, "quarrix-harvest: standard output: %s\n", std::strerror(output.error()));
        status = 2;
    }
    return status;
}

} // namespace quarrix
