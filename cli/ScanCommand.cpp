#include "ScanCommand.h"

#include "AddressScan.h"
#include "OutputBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarrix {

namespace {

// Reads the whole file; false with errno set on failure.
bool readWhole(const std::string& path, std::vector<char>& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    bytes.clear();
    // Regular files are read in one go; pipes and special files grow the buffer as they go.
    std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    std::size_t have = 0;
    while (true) {
        if (bytes.size() < have + 1)
            bytes.resize(std::max(want, 2 * bytes.size()));
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(have);
    return true;
}

} // namespace

int runScan(const std::vector<std::string>& files, std::FILE* out, std::FILE* err)
{
    int status = 0;
    OutputBuffer sink(out);
    std::vector<char> bytes;
    for (const std::string& path : files) {
        if (!readWhole(path, bytes)) {
            sink.flush();
            std::fprintf(err, "quarrix-harvest: cannot read %s: %s\n", path.c_str(),
                         std::strerror(errno));
            status = 2;
            continue;
        }
        scanAddresses(bytes.data(), bytes.data() + bytes.size(),
                      [&](const char* begin, const char* end) {
                          sink.line(begin, static_cast<std::size_t>(end - begin));
                          return true;
                      });
    }
    if (!sink.flush() && status == 0) {
        std::fprintf(err, "quarrix-harvest: cannot write the finds: %s\n", std::strerror(errno));
        status = 2;
    }
    return status;
}

} // namespace quarrix
