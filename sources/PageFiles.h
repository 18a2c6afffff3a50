#pragma once

#include "http/PageCache.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace quarrix {

// The page cache of --cache DIR: a file a page, named by a hash of its address, holding the
// address, the validators, the type and the body. Each file is written whole under a temporary
// name and renamed into place, so that two runs sharing the folder each read a whole file, an
// old one or a new one. Past maxBytes in all, the files used longest ago are removed. A file
// that cannot be read as one of these is no page kept.
class PageFiles final : public PageCache {
public:
    // Makes the folder when missing, and removes the oldest files past maxBytes. Throws
    // Failure(folder, reason) when it cannot be made or read.
    PageFiles(std::string folder, std::uint64_t maxBytes);
    // Counts the folder anew and trims it: what other runs wrote meanwhile counts too.
    ~PageFiles() override;
    PageFiles(const PageFiles&) = delete;
    PageFiles& operator=(const PageFiles&) = delete;

    std::optional<KeptPage> find(const QString& address) override;
    // A page larger than the whole cache is not kept. A file that cannot be written costs only
    // the saving: the run goes on.
    void keep(const QString& address, const KeptPage& page) override;
    void reused(const QString& address) override;
    void forget(const QString& address) override;

    // The bytes of the cache's files, as this run last counted them.
    std::uint64_t bytes() const;

private:
    std::string fileOf(const QString& address) const;
    // Counts the files anew and removes the oldest past the bound, and the temporary files an
    // ended run left. With mutex_ held.
    void trim();

    std::string folder_;
    std::uint64_t maxBytes_;
    mutable std::mutex mutex_;
    std::uint64_t bytes_ = 0;
};

} // namespace quarrix
