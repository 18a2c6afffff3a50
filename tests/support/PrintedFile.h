#pragma once

#include <cstdio>
#include <string>

namespace quarrix::test {

// A temporary file to print to, read back whole: the command line's output goes to a
// descriptor, which a stream in memory does not have.
class PrintedFile {
public:
    PrintedFile() : stream_(std::tmpfile()) {}
    ~PrintedFile() { std::fclose(stream_); }
    PrintedFile(const PrintedFile&) = delete;
    PrintedFile& operator=(const PrintedFile&) = delete;

    std::FILE* stream() { return stream_; }
    std::string text()
    {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string all;
        char piece[4096];
        for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stream_)) > 0;)
            all.append(piece, n);
        return all;
    }

private:
    std::FILE* stream_;
};

} // namespace quarrix::test
