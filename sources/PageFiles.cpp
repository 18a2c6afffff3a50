#include "sources/PageFiles.h"

#include "base/Failure.h"
#include "http/ResponseParser.h"
#include "sources/OwnFiles.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarrix {

namespace {

constexpr char kMagic[] = "quarrix page cache 1\n";
constexpr const char* kSuffix = ".page";
// The largest page file: the largest body a fetch takes, and room for the header.
constexpr std::uint64_t kLargestFile =
    static_cast<std::uint64_t>(kDefaultResponseLimits.maxBodyBytes) + (1 << 20);

// The header of a kept page: a line a field, then an empty line, then the body.
QByteArray headerOf(const QString& address, const KeptPage& page)
{
    QByteArray header = kMagic;
    header += "address: " + address.toUtf8() + '\n';
    header += "etag: " + page.etag + '\n';
    header += "last-modified: " + page.lastModified + '\n';
    header += "content-type: " + page.contentType + '\n';
    header += "length: " + QByteArray::number(page.body.size()) + "\n\n";
    return header;
}

// The page a file's bytes hold, when they are a whole page kept for address.
std::optional<KeptPage> pageOf(const QByteArray& bytes, const QString& address)
{
    if (!bytes.startsWith(kMagic))
        return std::nullopt;
    qsizetype at = static_cast<qsizetype>(sizeof kMagic - 1);
    KeptPage page;
    QByteArray name;
    qint64 length = -1;
    while (true) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        const QByteArray line = bytes.mid(at, end - at);
        at = end + 1;
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(": ");
        if (colon < 0)
            return std::nullopt;
        const QByteArray field = line.left(colon);
        const QByteArray value = line.mid(colon + 2);
        if (field == "address")
            name = value;
        else if (field == "etag")
            page.etag = value;
        else if (field == "last-modified")
            page.lastModified = value;
        else if (field == "content-type")
            page.contentType = value;
        else if (field == "length")
            length = value.toLongLong();
    }
    // Another address with the same hash, or a file cut short: not this page.
    if (name != address.toUtf8() || length != bytes.size() - at)
        return std::nullopt;
    page.body = bytes.mid(at);
    return page;
}

// A page being written under a temporary name (NAME.page.XXXXXX) that no run has touched for an
// hour: its writer ended without renaming it.
bool isLeftOver(const fs::path& path, const struct stat& file)
{
    const std::string name = path.filename().string();
    return name.find(std::string(kSuffix) + '.') != std::string::npos &&
           std::chrono::system_clock::now() -
                   std::chrono::system_clock::from_time_t(file.st_mtim.tv_sec) >
               std::chrono::hours(1);
}

std::chrono::nanoseconds modified(const struct stat& file)
{
    return std::chrono::seconds(file.st_mtim.tv_sec) +
           std::chrono::nanoseconds(file.st_mtim.tv_nsec);
}

} // namespace

PageFiles::PageFiles(std::string folder, std::uint64_t maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes)
{
    makeOwnFolder(folder_);
    std::lock_guard lock(mutex_);
    trim();
}

PageFiles::~PageFiles()
{
    std::lock_guard lock(mutex_);
    try {
        trim();
    } catch (const Failure&) {
        // A folder that cannot be listed now is trimmed by a later run.
    }
}

std::string PageFiles::fileOf(const QString& address) const
{
    const QByteArray hash =
        QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex();
    return (fs::path(folder_) / (hash.toStdString() + kSuffix)).string();
}

std::optional<KeptPage> PageFiles::find(const QString& address)
{
    const std::optional<QByteArray> bytes =
        readOwnFile(fileOf(address), std::min(maxBytes_, kLargestFile));
    if (!bytes)
        return std::nullopt;
    return pageOf(*bytes, address);
}

void PageFiles::keep(const QString& address, const KeptPage& page)
{
    if (!sendableValidator(page.etag) || !sendableValidator(page.lastModified) ||
        page.contentType.contains('\n'))
        return;
    const QByteArray header = headerOf(address, page);
    const auto size = static_cast<std::uint64_t>(header.size() + page.body.size());
    if (size > std::min(maxBytes_, kLargestFile))
        return;
    const std::string path = fileOf(address);
    const std::optional<struct stat> before = ownFile(path);
    if (!replaceWithNewFile(path, header, page.body))
        return;
    std::lock_guard lock(mutex_);
    bytes_ += size - (before ? std::min(static_cast<std::uint64_t>(before->st_size), bytes_) : 0);
    if (bytes_ > maxBytes_) {
        try {
            trim();
        } catch (const Failure&) {
            // A folder that cannot be listed now is trimmed by a later run.
        }
    }
}

void PageFiles::reused(const QString& address)
{
    // Used now: the last to be removed. Never through a link.
    const std::string path = fileOf(address);
    if (ownFile(path))
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

void PageFiles::forget(const QString& address)
{
    const std::string path = fileOf(address);
    const std::optional<struct stat> file = ownFile(path);
    // Whatever is at the name goes (a link itself, not what it points at); only a page of ours
    // was counted.
    if (::unlink(path.c_str()) == 0 && file) {
        std::lock_guard lock(mutex_);
        bytes_ -= std::min(static_cast<std::uint64_t>(file->st_size), bytes_);
    }
}

std::uint64_t PageFiles::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

void PageFiles::trim()
{
    struct File {
        fs::path path;
        std::chrono::nanoseconds used;
        std::uint64_t size;
    };
    std::vector<File> files;
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        // Only the user's own files count and go: what another user planted in a shared folder
        // can neither push the pages out nor be removed.
        const std::optional<struct stat> own = ownFile(it->path().string());
        if (!own)
            continue; // another user's, no regular file, or removed by another run meanwhile
        if (isLeftOver(it->path(), *own)) {
            ::unlink(it->path().c_str());
            continue;
        }
        if (it->path().extension() != kSuffix)
            continue;
        File f{it->path(), modified(*own), static_cast<std::uint64_t>(own->st_size)};
        total += f.size;
        files.push_back(std::move(f));
    }
    if (error)
        throw Failure(folder_, error.message());
    if (total > maxBytes_) {
        std::sort(files.begin(), files.end(),
                  [](const File& a, const File& b) { return a.used < b.used; });
        for (const File& f : files) {
            if (total <= maxBytes_)
                break;
            ::unlink(f.path.c_str());
            total -= f.size;
        }
    }
    bytes_ = total;
}

} // namespace quarrix
