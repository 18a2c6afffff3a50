#pragma once

#include "match/FindSink.h"
#include "match/MatchMode.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quarrix {

class Failure;
class FileDescriptor;

// Files are read this much at a time, so that the text is searched while it is in the cache
// and a large file costs no more memory than a small one.
inline constexpr std::size_t kScanChunk = std::size_t{1} << 20;

// Searches files as streams of bytes read as ISO-8859-1, a chunk at a time, with the finds of
// one search over the whole file: a find cut by the end of a chunk, or an entity that cells
// reads, waits for the next one.
class FileScanner {
public:
    // chunk: bytes read at a time; smaller than kScanChunk only to try the chunks' edges, and
    // never below kMaxEntity, so that an entity cut by a read leaves text to search before it.
    explicit FileScanner(MatchMode mode, std::size_t chunk = kScanChunk);

    // Hands every find of the file to sink, its path as their source, in order, then flushes
    // the sink; nothing at or after the first NUL is searched. Returns how many finds. Throws
    // Failure(path, the system's reason) when the file cannot be read, after handing on the
    // finds before the failure.
    std::size_t scan(const std::string& path, FindSink& sink);
    // The same over a file open already.
    std::size_t scan(FileDescriptor& file, FindSink& sink);

private:
    // The most a file read whole may hold.
    static constexpr std::size_t kMostWholeFile = std::size_t{256} << 20;
    std::size_t scanWhole(FileDescriptor& file, FindSink& sink);

    MatchMode mode_;
    std::size_t reach_;
    std::vector<char> buffer_;
};

// Scans each file in turn; a file that cannot be read goes to failed and the others are still
// scanned. False when any file could not be read.
bool scanFiles(const std::vector<std::string>& paths, MatchMode mode, FindSink& sink,
               const std::function<void(const Failure&)>& failed);

} // namespace quarrix
