// An upstream's answer as the server passes it on: the head rebuilt for the client's
// connection, the body as it came up to its end, whatever way the bytes are cut; its head read
// as leniently as the checker reads the judge's, its framing strictly.
#include "serve/AnswerFraming.h"
#include "base/Failure.h"

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

struct Passed {
    std::string out;
    bool done = false;
    bool keeps = false;
    int status = 0;
    std::string failure;
};

// The answer fed in pieces of `piece` bytes (0: whole), then the close when closeAfter.
Passed pass(const std::string& answer, std::size_t piece, bool toHead, bool keep, int version,
            bool closeAfter)
{
    AnswerFraming f(toHead, keep, version, 1024);
    Passed p;
    try {
        const std::size_t step = piece == 0 ? answer.size() : piece;
        for (std::size_t at = 0; at < answer.size(); at += step)
            p.out += f.feed(std::string_view(answer).substr(at, step));
        if (closeAfter)
            f.closed();
    } catch (const Failure& e) {
        p.failure = e.what();
    }
    p.done = f.done();
    p.keeps = f.keepsClient();
    p.status = f.status();
    return p;
}

TEST(AnswerFraming, EachAnswerEndsWhereItsFramingSaysHoweverItIsCut)
{
    const struct {
        const char* name;
        std::string answer;
        bool toHead;
        bool keep;
        int version;
        bool closeAfter;
        std::string out;
        bool keeps;
        std::string failure;
    } cases[] = {
        {"a length, kept", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEXTRA", false, true, 11,
         false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, ""},
        {"a length, to a 1.0 client that keeps",
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx", false, true, 10,
         false, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\nx", true,
         ""},
        {"a client that closes", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, 11,
         false, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx", false, ""},
        {"chunks, a listed field dropped",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, x-a\r\nX-A: 1\r\nKeep-Alive: t=5\r\n"
         "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\nafter",
         false, true, 11, false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n", true,
         ""},
        // Connection may not take the framing away: its names are ignored, the length kept.
        {"a length named in Connection",
         "HTTP/1.1 200 OK\r\nConnection: content-length, x-a\r\nX-A: 1\r\nContent-Length: 3\r\n"
         "\r\nabcHTTP/1.1 200 OK",
         false, true, 11, false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, ""},
        {"chunks named in Connection",
         "HTTP/1.1 200 OK\r\nConnection: Transfer-Encoding\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1\r\nx\r\n0\r\n\r\n",
         false, true, 11, false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", true, ""},
        {"equal lengths twice, sent on as one",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: 1\r\nContent-Length: 3\r\n\r\nabcEXTRA", false,
         true, 11, false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: 1\r\n\r\nabc", true, ""},
        {"equal lengths as a list, sent on as one",
         "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabcEXTRA", false, true, 11, false,
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, ""},
        {"to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, true, 11, false,
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, ""},
        {"304", "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n", false, true, 11, false,
         "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n", true, ""},
        {"interim, then final",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true,
         11, false, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         true, ""},
        // The parser takes whole lines of a head before the head is whole.
        {"fields taken in pieces",
         "HTTP/1.1 200 K\r\n!gth: C!!!!on\r\nContent-Length: 3\r\n\r\nabc", false, true, 11, false,
         "HTTP/1.1 200 K\r\n!gth: C!!!!on\r\nContent-Length: 3\r\n\r\nabc", true, ""},
        {"to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", false, true, 11, true,
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", false, ""},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true, 11, true,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, "answer: cut short"},
        {"no answer", "SSH-2.0-x\r\n\r\n", false, true, 11, false, "", false,
         "answer: not an HTTP answer: bad version"},
        {"a head too long", "HTTP/1.1 200 OK\r\nX: " + std::string(2000, 'a'), false, true, 11,
         false, "", false, "answer: "},
        {"a head too long, whole", "HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'a') + "\r\n\r\n",
         false, true, 11, false, "", false, "answer: "},
        // Heads the checker reads from the judge: rebuilt with CRLF line ends.
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\nX: a\n\nokEXTRA", false, true, 11,
         false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: a\r\n\r\nok", true, ""},
        {"bare line feeds, then CRLF", "HTTP/1.1 200 OK\nContent-Length: 2\r\n\nok", false, true,
         11, false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, ""},
        {"no reason phrase", "HTTP/1.1 204\r\n\r\n", false, true, 11, false,
         "HTTP/1.1 204 \r\n\r\n", true, ""},
        {"HTTP/1.0, no reason phrase, bare line feeds, to the close",
         "HTTP/1.0 200\nServer: old\n\nall", false, true, 11, true,
         "HTTP/1.1 200 \r\nServer: old\r\nConnection: close\r\n\r\nall", false, ""},
        {"interim and final, bare line feeds",
         "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 1\n\nx", false, true, 11, false,
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", true, ""},
        {"a head too long, bare line feeds",
         "HTTP/1.1 200 OK\n" + std::string(600, 'a') + ": b\n" + std::string(600, 'c') + ": d\n\n",
         false, true, 11, false, "", false, "answer: "},
        // The framing stays strict: what would frame the answer one way here and another way
        // at the client, or at the next hop, is refused.
        {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", false, true, 11, false,
         "", false, "answer: not an HTTP answer: "},
        {"two lengths", "HTTP/1.1 200 OK\nContent-Length: 3\nContent-Length: 4\n\nabcd", false,
         true, 11, false, "", false, "answer: not an HTTP answer: "},
        {"a length and chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, true, 11, false, "", false, "answer: "},
        {"a coding after chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n"
         "Content-Length: 3\r\n\r\nabc",
         false, true, 11, false, "", false, "answer: "},
        {"a coding that is not chunked, and a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n"
         "Content-Length: 3\r\n\r\nabc",
         false, true, 11, false, "", false, "answer: "},
        {"chunked twice",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         false, true, 11, false, "", false, "answer: "},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Passed p = pass(c.answer, piece, c.toHead, c.keep, c.version, c.closeAfter);
            EXPECT_EQ(p.out, c.out);
            EXPECT_EQ(p.failure.rfind(c.failure, 0), 0u) << p.failure;
            EXPECT_EQ(p.failure.empty(), c.failure.empty()) << p.failure;
            if (c.failure.empty()) {
                EXPECT_TRUE(p.done);
                EXPECT_EQ(p.keeps, c.keeps);
            }
        }
    }
}

} // namespace
