#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrix {

// An open file, closed when its owner goes, and the name its failures are told by (a path, or
// "standard input"). A read or write that a signal interrupts goes on; every failure throws
// Failure(name, the system's reason).
class FileDescriptor {
public:
    // Throws Failure(path, reason) when the file cannot be opened.
    static FileDescriptor open(const std::string& path, int flags);
    // A descriptor that stays open when this goes: the standard streams.
    static FileDescriptor borrowed(int fd, std::string name);
    // A file named on a command line, to read: "-" is standard input.
    static FileDescriptor openInput(const std::string& path);

    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes an owned descriptor; close() first to hear how that went.
    ~FileDescriptor();

    int get() const { return fd_; }
    const std::string& name() const { return name_; }

    // Up to size bytes into data: how many, 0 at the end of the file.
    std::size_t read(char* data, std::size_t size);
    // Every byte of data.
    void write(const char* data, std::size_t size);
    // Everything left to read, after what bytes holds already (and into its room): a
    // std::string or a QByteArray.
    template <typename Bytes> Bytes readAll(Bytes bytes = {});
    // Closes an owned descriptor now. A close can be the first to report a write that failed.
    void close();

private:
    FileDescriptor(int fd, std::string name, bool owned);

    int fd_ = -1;
    std::string name_;
    bool owned_ = false;
};

// The name a file named on a command line goes by: "standard input" for "-".
std::string inputName(const std::string& path);

// Fills a file just made at path, open as fd, with bytes (in mode when mode is not negative),
// flushes it to the disk and closes fd. When a step fails the file is removed, so that no part
// of one is left, and Failure(name, reason) is thrown.
void fillNewFile(int fd, const std::string& path, std::string_view bytes, const std::string& name,
                 int mode = -1);

template <typename Bytes> Bytes FileDescriptor::readAll(Bytes bytes)
{
    char chunk[65536];
    while (const std::size_t got = read(chunk, sizeof chunk))
        bytes.append(chunk, static_cast<decltype(bytes.size())>(got));
    return bytes;
}

} // namespace quarrix
