#include "sources/PageFiles.h"

#include "base/Failure.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarrix {

namespace {

constexpr char kMagic[] = "quarrix page cache 1\n";
constexpr const char* kSuffix = ".page";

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

bool isPageFile(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.is_regular_file(error) && entry.path().extension() == kSuffix;
}

// A page being written under a temporary name (NAME.page.XXXXXX) that no run has touched for an
// hour: its writer ended without renaming it.
bool isLeftOver(const fs::directory_entry& entry)
{
    std::error_code error;
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) || name.find(std::string(kSuffix) + '.') == std::string::npos)
        return false;
    const auto written = entry.last_write_time(error);
    return !error && fs::file_time_type::clock::now() - written > std::chrono::hours(1);
}

} // namespace

PageFiles::PageFiles(std::string folder, std::uint64_t maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes)
{
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error || !fs::is_directory(folder_, error))
        throw Failure(folder_, error ? error.message() : "not a directory");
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
    QFile file(QString::fromStdString(fileOf(address)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return pageOf(file.readAll(), address);
}

void PageFiles::keep(const QString& address, const KeptPage& page)
{
    if (!sendableValidator(page.etag) || !sendableValidator(page.lastModified) ||
        page.contentType.contains('\n'))
        return;
    const QByteArray header = headerOf(address, page);
    const auto size = static_cast<std::uint64_t>(header.size() + page.body.size());
    if (size > maxBytes_)
        return;
    const std::string path = fileOf(address);
    std::error_code error;
    const std::uintmax_t before = fs::file_size(path, error);
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() ||
        file.write(page.body) != page.body.size() || !file.commit())
        return;
    std::lock_guard lock(mutex_);
    bytes_ += size - (error ? 0 : std::min<std::uint64_t>(before, bytes_));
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
    // Used now: the last to be removed.
    std::error_code error;
    fs::last_write_time(fileOf(address), fs::file_time_type::clock::now(), error);
}

void PageFiles::forget(const QString& address)
{
    std::error_code error;
    const std::string path = fileOf(address);
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && fs::remove(path, error)) {
        std::lock_guard lock(mutex_);
        bytes_ -= std::min<std::uint64_t>(size, bytes_);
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
        fs::file_time_type used;
        std::uint64_t size;
    };
    std::vector<File> files;
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (isLeftOver(*it)) {
            std::error_code e;
            fs::remove(it->path(), e);
            continue;
        }
        if (!isPageFile(*it))
            continue;
        std::error_code e;
        File f{it->path(), it->last_write_time(e), it->file_size(e)};
        if (e)
            continue; // removed by another run meanwhile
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
            std::error_code e;
            fs::remove(f.path, e);
            total -= f.size;
        }
    }
    bytes_ = total;
}

} // namespace quarrix
