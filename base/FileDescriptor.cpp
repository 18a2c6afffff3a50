#include "base/FileDescriptor.h"

#include "base/Failure.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace quarrix {

FileDescriptor::FileDescriptor(int fd, std::string name, bool owned)
    : fd_(fd), name_(std::move(name)), owned_(owned)
{
}

FileDescriptor FileDescriptor::open(const std::string& path, int flags)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw Failure(path, systemReason(errno));
    return {fd, path, true};
}

FileDescriptor FileDescriptor::borrowed(int fd, std::string name)
{
    return {fd, std::move(name), false};
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false))
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (owned_)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (owned_)
        ::close(fd_); // nothing to tell anyone here: close() is for those who want to know
}

std::size_t FileDescriptor::read(char* data, std::size_t size)
{
    while (true) {
        const ssize_t got = ::read(fd_, data, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw Failure(name_, systemReason(errno));
    }
}

void FileDescriptor::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure(name_, systemReason(n < 0 ? errno : EIO));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void FileDescriptor::close()
{
    if (!owned_)
        return;
    owned_ = false;
    // Linux closes the descriptor whatever close says, also after EINTR: never again.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        throw Failure(name_, systemReason(errno));
}

} // namespace quarrix
