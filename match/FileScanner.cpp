#include "match/FileScanner.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "match/HtmlEntities.h"
#include "match/SearchPiece.h"
#include "match/SearchText.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace quarrix {

FileScanner::FileScanner(MatchMode mode, std::size_t chunk)
    : mode_(mode), reach_(static_cast<std::size_t>(searchReach(mode))),
      buffer_(std::max(chunk, std::size_t{kMaxEntity}) + reach_)
{
}

std::size_t FileScanner::scan(const std::string& path, FindSink& sink)
{
    FileDescriptor file = FileDescriptor::open(path, O_RDONLY);
    return scan(file, sink);
}

std::size_t FileScanner::scan(FileDescriptor& file, FindSink& sink)
{
    sink.setSource(file.name());
    if (mode_ == MatchMode::Decode)
        return scanWhole(file, sink);
    char* const text = buffer_.data();
    std::size_t count = 0;
    std::size_t have = 0;    // characters to search, entities decoded in cells mode
    std::size_t pending = 0; // bytes after them that may begin an entity cut by the read
    char before = ' ';       // the character before text, for the boundary rules
    bool last = false;
    while (true) {
        while (have + pending < buffer_.size() && !last) {
            char* const fresh = text + have + pending;
            const std::size_t got = file.read(fresh, buffer_.size() - have - pending);
            std::size_t raw = pending + got;
            last = got == 0;
            // Nothing after the first NUL is searched.
            if (const void* nul = std::memchr(fresh, '\0', got)) {
                raw = static_cast<std::size_t>(static_cast<const char*>(nul) - (text + have));
                last = true;
            }
            if (mode_ != MatchMode::Cells) {
                have += raw;
                continue;
            }
            const char* rest;
            char* decoded = decodeEntities(text + have, text + have + raw, text + have, last, rest);
            pending = static_cast<std::size_t>(text + have + raw - rest);
            std::memmove(decoded, rest, pending);
            have = static_cast<std::size_t>(decoded - text);
        }
        // A find that begins within reach of what is read so far waits for the next chunk.
        const char* const limit = text + (last ? have : have - reach_);
        const char* const resume = searchPiece(mode_, static_cast<const char*>(text), limit,
                                               text + have, before, sink, count);
        if (last)
            break;
        const auto kept = static_cast<std::size_t>(resume - text);
        before = text[kept - 1];
        std::memmove(text, text + kept, have - kept + pending);
        have -= kept;
    }
    sink.flush();
    return count;
}

// Decode reads a page whole, as a page is: the file is read into memory first, each byte a
// character, up to kMostWholeFile bytes.
std::size_t FileScanner::scanWhole(FileDescriptor& file, FindSink& sink)
{
    std::u16string page;
    char* const chunk = buffer_.data();
    while (true) {
        const std::size_t got = file.read(chunk, buffer_.size());
        if (got == 0)
            break;
        if (page.size() + got > kMostWholeFile)
            throw Failure(file.name(), "too large for --match decode (at most " +
                                           std::to_string(kMostWholeFile >> 20) + " MiB)");
        for (std::size_t i = 0; i < got; ++i)
            page.push_back(static_cast<unsigned char>(chunk[i]));
    }
    const std::size_t count = searchText(page, mode_, sink);
    sink.flush();
    return count;
}

bool scanFiles(const std::vector<std::string>& paths, MatchMode mode, FindSink& sink,
               const std::function<void(const Failure&)>& failed)
{
    bool all = true;
    FileScanner scanner(mode);
    for (const std::string& path : paths) {
        try {
            scanner.scan(path, sink);
        } catch (const Failure& f) {
            all = false;
            failed(f);
        }
    }
    return all;
}

} // namespace quarrix
