#pragma once

#include "http/ResponseParser.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrix {

// The reply of an HTTP proxy to CONNECT, read as its bytes come, up to the end of its head: the
// one reading of it for the checker and the rotating proxy alike, so that a proxy one calls live
// the other can use. As lenient as the judge's answers are read (a bare LF ends a line, HTTP/1.0,
// a reason phrase or none, fields of any kind), and a body its fields announce is no body: a
// client ignores Content-Length and Transfer-Encoding in a successful reply to CONNECT, and what
// follows the head is the tunnel's.
class TunnelReply {
public:
    // A head of more bytes than this is no reply to CONNECT, whatever its lines.
    static constexpr std::size_t kMostHead = 16 * 1024;

    explicit TunnelReply(ResponseLimits limits) : reply_(limits) {}

    // Takes the bytes of one read. False while the head is not whole; true once it is, and then
    // it takes no more: the bytes of that read after the head are kept (after()). Throws
    // HttpError, which names no stage, when the bytes are no reply or its head is too long.
    bool read(std::string_view bytes);

    // The checker's reading: read(), and once the head is whole, the tunnel open. Throws Failure
    // without a stage when the status is not 2xx or any byte came after the head (the judge has
    // been asked nothing yet), HttpError when the bytes are no reply.
    bool feed(std::string_view bytes);

    bool headDone() const { return done_; }
    int status() const { return reply_.status(); }
    // The status line's words after the code, trimmed; empty when it has none.
    const std::string& reason() const { return reason_; }
    bool opens() const { return status() / 100 == 2; }
    // The head's bytes, with its blank line, once it is whole.
    std::size_t headSize() const { return headSize_; }
    // What came after the head in the read that ended it: the target's first bytes.
    const std::string& after() const { return after_; }

private:
    void takeLine();

    ResponseParser reply_;
    std::string line_; // the line being read, up to its LF
    std::string reason_;
    std::string after_;
    std::size_t headSize_ = 0; // the bytes taken so far
    bool statusSeen_ = false;
    bool done_ = false;
};

} // namespace quarrix
