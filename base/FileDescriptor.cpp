/*
 * Wraps a POSIX descriptor with an owned flag that decides whether move-assignment, destruction or
 * close() closes it, so a borrowed descriptor is never closed by the wrapper. Every system call
 * goes through retried, which repeats it while errno is EINTR. Each failure becomes a Failure
 * carrying the descriptor's name and the strerror text. fillNewFile borrows the descriptor for its
 * writes, closes it itself, and unlinks the path on any failure.
 */
#include "base/FileDescriptor.h"

#include "base/Failure.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quarrix {

namespace {

// A call of the system's, made again for as long as a signal interrupts it.
template <typename Call> auto retried(Call call)
{
    // The result type follows the call: int for open, ssize_t for read and write.
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

FileDescriptor::FileDescriptor(int fd, std::string name, bool owned)
    : fd_(fd), name_(std::move(name)), owned_(owned)
{
}

FileDescriptor FileDescriptor::open(const std::string& path, int flags)
{
    // O_CLOEXEC keeps the descriptor from passing to programs this process executes; 0666, less
    // the umask, applies only when flags create the file.
    const int fd = retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
    if (fd < 0)
        throw Failure(path, systemReason(errno));
    return {fd, path, true};
}

FileDescriptor FileDescriptor::borrowed(int fd, std::string name)
{
    return {fd, std::move(name), false};
}

FileDescriptor FileDescriptor::openInput(const std::string& path)
{
    return path == "-" ? borrowed(STDIN_FILENO, inputName(path)) : open(path, O_RDONLY);
}

std::string inputName(const std::string& path)
{
    return path == "-" ? std::string("standard input") : path;
}

// The source is left at -1 and unowned, so its destructor and close() do nothing.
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
    const ssize_t got = retried([&] { return ::read(fd_, data, size); });
    if (got < 0)
        throw Failure(name_, systemReason(errno));
    return static_cast<std::size_t>(got);
}

void FileDescriptor::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = retried([&] { return ::write(fd_, data, size); });
        // A write that returns 0 bytes is reported as EIO, since retrying it could loop forever.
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
    // Cleared first, so that a throw below leaves nothing for the destructor to close a second
    // time.
    owned_ = false;
    // Linux closes the descriptor whatever close says, also after EINTR: never again.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        throw Failure(name_, systemReason(errno));
}

void fillNewFile(int fd, const std::string& path, std::string_view bytes, const std::string& name,
                 int mode)
{
    try {
        // Borrowed, so the wrapper's destructor leaves fd open on every way out; the two explicit
        // closes in this function are the only ones.
        FileDescriptor file = FileDescriptor::borrowed(fd, name);
        if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
            throw Failure(name, systemReason(errno));
        file.write(bytes.data(), bytes.size());
        if (::fsync(fd) != 0)
            throw Failure(name, systemReason(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    // EINTR here is taken as closed, as in close().
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(path.c_str());
        throw Failure(name, systemReason(error));
    }
}

} // namespace quarrix
