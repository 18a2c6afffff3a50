#include "cli/SortedFiles.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarrix {

SortedFiles::SortedFiles(std::string dir, CheckedColumns columns)
    : dir_(std::move(dir)), columns_(columns)
{
    if (::mkdir(dir_.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure(dir_, systemReason(errno));
    struct stat info {};
    if (::stat(dir_.c_str(), &info) != 0)
        throw Failure(dir_, systemReason(errno));
    if (!S_ISDIR(info.st_mode))
        throw Failure(dir_, "not a directory");
    // Read once, before the check's threads: the mask can only be read by setting it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    umask_ = mask;
}

void SortedFiles::add(SortedRecord record)
{
    records_.push_back(std::move(record));
}

void SortedFiles::write()
{
    std::stable_sort(records_.begin(), records_.end(),
                     [](const SortedRecord& a, const SortedRecord& b) {
                         return a.attempt.milliseconds < b.attempt.milliseconds;
                     });
    RecordFormat plain(OutputFormat::Plain, columns_);
    RecordFormat url(OutputFormat::Url, columns_);
    RecordFormat csv(OutputFormat::Csv, columns_);
    RecordFormat json(OutputFormat::Json, columns_);
    std::string byProtocol[4];
    std::string all;
    std::string table = csv.header(true) + "\n";
    std::string array = "[";
    std::string line;
    for (const SortedRecord& r : records_) {
        const CheckAttempt& a = r.attempt;
        const CheckedFields checked = checkedFieldsOf(a, &r.geo);
        const ProxyCredentials* login = r.hasLogin ? &r.login : nullptr;
        plain.record(line, r.shown, r.address, login, &checked);
        byProtocol[static_cast<int>(a.protocol)].append(line).append("\n");
        url.record(line, r.shown, r.address, login, &checked);
        all.append(line).append("\n");
        csv.setSource(r.source);
        csv.record(line, r.shown, r.address, login, &checked);
        table.append(line).append("\n");
        json.setSource(r.source);
        json.record(line, r.shown, r.address, login, &checked);
        array.append(array.size() == 1 ? "\n" : ",\n").append(line);
    }
    array += records_.empty() ? "]\n" : "\n]\n";
    const bool passwords = std::any_of(records_.begin(), records_.end(),
                                       [](const SortedRecord& r) { return r.hasLogin; });
    const unsigned mode = passwords ? 0600u : 0666u & ~umask_;
    for (const Protocol p : {Protocol::Http, Protocol::Https, Protocol::Socks4, Protocol::Socks5})
        writeFile(std::string(protocolName(p)) + ".txt", byProtocol[static_cast<int>(p)], mode);
    writeFile("all.txt", all, mode);
    writeFile("proxies.csv", table, mode);
    writeFile("proxies.json", array, mode);
}

void SortedFiles::writeFile(const std::string& name, const std::string& text, unsigned mode) const
{
    const std::string path = dir_ + "/" + name;
    std::string temporary = dir_ + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw Failure(path, systemReason(errno));
    fillNewFile(fd, temporary, text, path, static_cast<int>(mode));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw Failure(path, systemReason(error));
    }
}

} // namespace quarrix
