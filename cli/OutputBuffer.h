#pragma once

#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace quarrix {

// Collects output lines and writes them in large blocks; finds are short and many.
class OutputBuffer {
public:
    explicit OutputBuffer(std::FILE* out) : out_(out) { buffer_.reserve(kBlock + 64); }
    ~OutputBuffer() { flush(); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void line(const char* text, std::size_t size)
    {
        buffer_.insert(buffer_.end(), text, text + size);
        buffer_.push_back('\n');
        if (buffer_.size() >= kBlock)
            flush();
    }

    // Text, each character beyond Latin-1 as "?" (finds are ASCII). Returns the number of
    // line breaks in it.
    int text(const QString& text)
    {
        const std::size_t at = buffer_.size();
        buffer_.resize(at + static_cast<std::size_t>(text.size()));
        char* out = buffer_.data() + at;
        int breaks = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            breaks += u == u'\n';
            *out++ = u < 0x100 ? static_cast<char>(u) : '?';
        }
        if (buffer_.size() >= kBlock)
            flush();
        return breaks;
    }

    // False once a write has failed.
    bool flush()
    {
        // Straight to the descriptor, past the stream's small buffer: one system call for a
        // page's finds rather than one every 4 KiB.
        if (ok_ && std::fflush(out_) != 0)
            fail();
        const char* at = buffer_.data();
        std::size_t left = buffer_.size();
        while (ok_ && left > 0) {
            const ssize_t n = ::write(::fileno(out_), at, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail();
                break;
            }
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        buffer_.clear();
        return ok_;
    }

    bool failed() const { return !ok_; }
    // The system's reason for the first failed write.
    int error() const { return error_; }

private:
    void fail()
    {
        ok_ = false;
        if (error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    }

    static constexpr std::size_t kBlock = 1 << 16;
    std::FILE* out_;
    std::vector<char> buffer_;
    bool ok_ = true;
    int error_ = 0;
};

} // namespace quarrix
