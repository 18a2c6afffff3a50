#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarrix {

// The limits a judge reads a request against.
struct JudgeLimits {
    // A request's line and headers; a longer head is answered 431.
    std::size_t maxHead = 64 * 1024;
    // A body is read and dropped; a longer one is answered 413.
    std::size_t maxBody = 1024 * 1024;
    // An answer echoes at most this much of the head, its two forms and the address together.
    std::size_t maxEcho = 16 * 1024;
};

class JudgeKey;

// Reads one request to the judge, framed as HTTP/1.1 frames it, and makes its answer: 200 and
// a plain-text echo of it, the request line and every header as it came, then every header
// again as "HTTP_NAME = value", then "REQUEST_FORM = origin" (or "absolute"), then
// "REMOTE_ADDR = a.b.c.d". With a key, the echo ends with "JUDGE_SIGNATURE = hex", the key's
// signature over the request's token (the value of its query's "check"), that address and the
// echo before it, and /page is answered with the key's page instead.
// A target in origin form ("/?check=t") and one in absolute form ("http://host:port/?check=t",
// http or https) are answered alike, the token read from the query either way; the echo says
// which came, so that a checker can tell the judge asked as if it were a proxy (the absolute
// form, from the checker's own address) from a proxy that forwarded the request. CONNECT, the
// authority form ("host:port") and the asterisk form ("*") are answered 400 and the connection
// closed. A body is read by its length or its chunks and dropped. What cannot be framed safely
// (no request line, a bad or doubled Content-Length, a Transfer-Encoding that does not end in
// chunked, both framings at once) is answered 400 and the connection closed.
class JudgeRequest {
public:
    // key, when given, outlives the request. remotePort, when known (not 0), is echoed as
    // REMOTE_PORT: with the address, it tells a checker whether the request came on its own
    // connection.
    JudgeRequest(std::string remoteAddress, const JudgeLimits& limits,
                 const JudgeKey* key = nullptr, std::uint16_t remotePort = 0);
    ~JudgeRequest();
    JudgeRequest(const JudgeRequest&) = delete;
    JudgeRequest& operator=(const JudgeRequest&) = delete;

    // Reads what it can of bytes, and returns how many it used; those not used must come again
    // at the front of the next call, with what has arrived since.
    std::size_t read(std::string_view bytes);

    // The request has been read, or refused: the answer is ready.
    bool done() const { return done_; }
    // The head has been read whole (its body may still be coming).
    bool headRead() const { return headRead_; }
    // The whole answer, head and body.
    const std::string& answer() const { return answer_; }
    // The answer, moved out.
    std::string takeAnswer() { return std::move(answer_); }
    // The connection is to be closed once the answer is sent.
    bool closeAfter() const { return close_; }

private:
    enum class HeadScan { Unfinished, Whole, BareLineFeed };
    HeadScan scanHead(std::string_view bytes);
    void readHead(std::string_view head);
    void answerRead();
    void refuse(std::string_view status);
    // target: the path and query, of an absolute-form target too.
    void answerEcho(std::string_view head, std::string_view target);
    void answerPage();

    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::string remoteAddress_;
    std::uint16_t remotePort_;
    JudgeLimits limits_;
    const JudgeKey* key_;
    std::string answer_;
    bool done_ = false;
    bool close_ = false;
    bool headRead_ = false;
    std::size_t checked_ = 0; // bytes of the head looked at for its end
    std::size_t headEnd_ = 0; // where the head ends, once it is whole
    bool headOnly_ = false;   // a HEAD request: the answer without its body
    bool absolute_ = false;   // the target came in absolute form
    std::string echo_;        // made when the head is read, sent when the body is
    std::string_view type_;   // of echo_
};

} // namespace quarrix
