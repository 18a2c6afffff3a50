#include "sources/OwnFiles.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quarrix {

namespace {

// Six letters or digits, as mkstemp picks them.
std::string randomSuffix()
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kLetters - 1))];
    return suffix;
}

} // namespace

void makeOwnFolder(const std::string& folder)
{
    fs::path path(folder);
    if (!path.has_filename())
        path = path.parent_path(); // "cache/"
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error); // the folder's mkdir tells what failed
    // Only the folder that holds the pages needs to be private.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw Failure(folder, systemReason(errno));
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0)
        throw Failure(folder, systemReason(errno));
    if (!S_ISDIR(s.st_mode))
        throw Failure(folder, "not a directory");
    const uid_t user = ::geteuid();
    // In a sticky folder of the user's, others may add names but not replace or remove the
    // user's files; anywhere else they could swap a page for a link at any time.
    const bool othersWrite = (s.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && !((s.st_mode & S_ISVTX) != 0 && s.st_uid == user))
        throw Failure(folder, "others can write in it");
    if (s.st_uid != user && s.st_uid != 0)
        throw Failure(folder, "owned by another user");
}

std::optional<struct stat> ownFile(const std::string& path)
{
    struct stat s {};
    if (::lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != ::geteuid())
        return std::nullopt;
    return s;
}

std::optional<QByteArray> readOwnFile(const std::string& path, std::uint64_t maxBytes)
{
    try {
        // Not a link, and no wait in open for a FIFO's writer.
        FileDescriptor file = FileDescriptor::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat s {};
        if (::fstat(file.get(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != ::geteuid() ||
            static_cast<std::uint64_t>(s.st_size) > maxBytes)
            return std::nullopt;
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(s.st_size));
        char chunk[65536];
        // Bounded again: the file may grow as it is read.
        while (const std::size_t got = file.read(chunk, sizeof chunk)) {
            if (static_cast<std::uint64_t>(bytes.size()) + got > maxBytes)
                return std::nullopt;
            bytes.append(chunk, static_cast<qsizetype>(got));
        }
        return bytes;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

bool replaceWithNewFile(const std::string& path, const QByteArray& head, const QByteArray& body)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string made = path + '.' + randomSuffix();
        const int fd =
            ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return false;
        }
        try {
            try {
                FileDescriptor::borrowed(fd, made).write(head.data(),
                                                         static_cast<std::size_t>(head.size()));
            } catch (const Failure&) {
                ::close(fd);
                ::unlink(made.c_str());
                throw;
            }
            fillNewFile(fd, made, {body.data(), static_cast<std::size_t>(body.size())}, made);
        } catch (const Failure&) {
            return false;
        }
        // rename replaces the name itself: a link there goes, what it pointed at stays.
        if (::rename(made.c_str(), path.c_str()) != 0) {
            ::unlink(made.c_str());
            return false;
        }
        return true;
    }
    return false;
}

} // namespace quarrix
