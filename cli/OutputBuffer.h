#pragma once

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

    // False once a write has failed.
    bool flush()
    {
        if (!buffer_.empty() && ok_)
            ok_ = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) == buffer_.size();
        buffer_.clear();
        if (ok_)
            ok_ = std::fflush(out_) == 0;
        return ok_;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::FILE* out_;
    std::vector<char> buffer_;
    bool ok_ = true;
};

} // namespace quarrix
