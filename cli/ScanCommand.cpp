#include "ScanCommand.h"

#include "AddressScan.h"
#include "OutputBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quarrix {

namespace {

// Files are read a chunk at a time, so that the text is scanned while it is in the cache and
// a large file costs no more memory than a small one.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// More than the longest find (21 characters) and the character that shows where it ends: a
// find that starts this close to the end of what has been read waits for the next chunk.
constexpr std::size_t kReach = 24;

class FileScanner {
public:
    FileScanner() : buffer_(kChunk + kReach) {}

    // Prints the finds of the file; false with errno set when it cannot be read.
    bool scan(const std::string& path, OutputBuffer& sink)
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
    bool scanOpen(int fd, OutputBuffer& sink)
    {
        char* const text = buffer_.data();
        std::size_t have = 0;
        bool last = false;
        while (true) {
            while (have < buffer_.size() && !last) {
                const ssize_t got = ::read(fd, text + have, buffer_.size() - have);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return false;
                have += static_cast<std::size_t>(got);
                last = got == 0;
            }
            // Nothing after the first NUL is searched.
            if (const void* nul = std::memchr(text, '\0', have)) {
                have = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
                last = true;
            }

            // The next search starts after the last find or where the finds stopped.
            const std::size_t limit = last ? have : have - kReach;
            std::size_t resume = limit;
            scanAddresses(text, text + have, [&](const char* begin, const char* end) {
                if (static_cast<std::size_t>(begin - text) >= limit)
                    return false;
                sink.line(begin, static_cast<std::size_t>(end - begin));
                resume = std::max(resume, static_cast<std::size_t>(end - text));
                return true;
            });
            if (last)
                return true;
            std::memmove(text, text + resume, have - resume);
            have -= resume;
        }
    }

    std::vector<char> buffer_;
};

} // namespace

int runScan(const std::vector<std::string>& files, std::FILE* out, std::FILE* err)
{
    int status = 0;
    OutputBuffer sink(out);
    FileScanner scanner;
    for (const std::string& path : files) {
        if (!scanner.scan(path, sink)) {
            const int saved = errno;
            sink.flush();
            std::fprintf(err, "quarrix-harvest: %s: %s\n", path.c_str(), std::strerror(saved));
            status = 2;
        }
    }
    if (!sink.flush() && status == 0) {
        std::fprintf(err, "quarrix-harvest: standard output: %s\n", std::strerror(sink.error()));
        status = 2;
    }
    return status;
}

} // namespace quarrix
