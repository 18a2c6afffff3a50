#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quarrix {

// An upstream's answer to one request as it passes to the client, read as its bytes come: the
// head, once whole, rebuilt for the client's connection (its hop-by-hop fields dropped,
// Connection set), then the body as it came (chunks and all), up to the answer's end, so that
// the client's connection can carry its next request. Interim answers (100 Continue) pass
// before the final one. The head is read as leniently as the checker reads the judge's (a bare
// LF ends a line, a status without a reason phrase), the framing strictly: a bad or doubled
// length, or a Transfer-Encoding that does not end in chunked, is no answer.
class AnswerFraming {
public:
    // toHead: the request was HEAD, whose answer has no body. keepClient: the client would keep
    // its connection; clientVersion: 10 or 11.
    AnswerFraming(bool toHead, bool keepClient, int clientVersion, std::size_t maxHead);
    ~AnswerFraming();
    AnswerFraming(const AnswerFraming&) = delete;
    AnswerFraming& operator=(const AnswerFraming&) = delete;

    // Takes bytes of the answer and returns those to pass on now; bytes after its end are
    // dropped. Throws Failure("answer", reason) for bytes that are no answer.
    std::string feed(std::string_view bytes);
    // The upstream has closed: the end of an answer read to the close; throws Failure when the
    // answer was cut short.
    void closed();
    // Back to the start, for the answer of another upstream.
    void reset();

    bool headDone() const; // the final answer's head has been read
    int status() const;    // of the final answer, once its head is read
    bool done() const;     // the answer has ended
    // Whether the client's connection goes on after the answer: it would keep it, and the
    // answer's end is known without the close.
    bool keepsClient() const;

private:
    struct Parser;
    static std::unique_ptr<Parser> newParser(bool toHead, std::size_t maxHead);
    // The head the parser has just read, for the client; throws Failure for a framing refused.
    std::string rebuiltHead();
    std::unique_ptr<Parser> parser_;
    std::string waiting_;         // bytes the parser has not taken yet
    std::size_t headScanned_ = 0; // of the head being read, the bytes of its lines looked at
    bool toHead_;
    bool keepClient_;
    int clientVersion_;
    std::size_t maxHead_;
    bool keeps_ = false;
    bool done_ = false;
    int status_ = 0;
};

} // namespace quarrix
