#pragma once

#include "base/Failure.h"
#include "base/FileDescriptor.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

// Collects output lines and writes them in large blocks; finds are short and many.
class OutputBuffer {
public:
    explicit OutputBuffer(std::FILE* out, std::string name = "standard output")
        : out_(out), file_(FileDescriptor::borrowed(::fileno(out), std::move(name)))
    {
        buffer_.reserve(kBlock + 64);
    }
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
    void line(const std::string& text) { line(text.data(), text.size()); }

    // False once a write has failed.
    bool flush()
    {
        if (!failure_) {
            // Straight to the descriptor, past the stream's small buffer: one system call for a
            // page's finds rather than one every 4 KiB. What the stream holds goes first.
            if (std::fflush(out_) != 0)
                failure_.emplace(file_.name(), systemReason(errno != 0 ? errno : EIO));
            else
                writeOut();
        }
        buffer_.clear();
        return !failure_;
    }

    bool failed() const { return failure_.has_value(); }
    // The first failed write: the output's name and the system's reason.
    const Failure& failure() const { return *failure_; }

private:
    void writeOut()
    {
        try {
            file_.write(buffer_.data(), buffer_.size());
        } catch (const Failure& f) {
            failure_ = f;
        }
    }

    static constexpr std::size_t kBlock = 1 << 16;
    std::FILE* out_;
    FileDescriptor file_;
    std::vector<char> buffer_;
    std::optional<Failure> failure_;
};

} // namespace quarrix
