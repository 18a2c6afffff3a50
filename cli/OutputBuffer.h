#pragma once

#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdio>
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
        if (!buffer_.empty() && ok_)
            ok_ = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) == buffer_.size();
        buffer_.clear();
        if (ok_)
            ok_ = std::fflush(out_) == 0;
        if (!ok_ && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
        return ok_;
    }

    bool failed() const { return !ok_; }
    // The system's reason for the first failed write.
    int error() const { return error_; }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::FILE* out_;
    std::vector<char> buffer_;
    bool ok_ = true;
    int error_ = 0;
};

} // namespace quarrix
