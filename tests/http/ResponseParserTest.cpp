/*
 * Drives ResponseParser through parse(), which feeds a response in pieces of a chosen size and
 * stops once the parser is done or takes less than it was offered. It can then signal the close
 * with finishOnClose, and it gathers status, body, fields, mustClose and the bytes used into an
 * Outcome, with any HttpError caught as a failure. Most cases run at several piece sizes, so
 * framing must not depend on where the bytes split. The cases cover framing by length, by chunks
 * and by close, the caps on lines, header count and body, interim responses, and when the
 * connection must close.
 */
#include "http/ResponseParser.h"
#include "http/HttpError.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

struct Outcome {
    bool failed = false;
    std::string error;
    int status = 0;
    QByteArray body;
    // Fields in the parser's order, joined by ";", e.g. "A=1;B=2".
    QByteArray fields; // "name=value;..."
    bool mustClose = false;
    // Bytes the parser took; anything after them belongs to the next response.
    std::size_t used = 0;
};

// Feeds the bytes in pieces of `step` bytes (0: all at once), then the close when `close`.
Outcome parse(const std::string& bytes, std::size_t step, bool close, ResponseLimits limits = {})
{
    Outcome o;
    ResponseParser parser(limits);
    try {
        std::size_t at = 0;
        while (at < bytes.size() && !parser.done()) {
            // Step 0 sends the rest at once; otherwise at most step bytes, e.g. 5 bytes at step 2
            // go as 2, 2 and 1.
            const std::size_t n = step == 0 ? bytes.size() - at : std::min(step, bytes.size() - at);
            const std::size_t used = parser.feed(std::string_view(bytes).substr(at, n));
            // Advances only by what the parser took.
            at += used;
            if (used < n)
                break; // the response ended inside this piece
        }
        o.used = at;
        // The close is signalled only to an unfinished parser; a finished response ignores it.
        if (close && !parser.done())
            parser.finishOnClose();
    } catch (const HttpError& e) {
        o.failed = true;
        o.error = e.what();
        return o;
    }
    // Results are read only when nothing threw.
    o.status = parser.status();
    o.body = parser.body();
    for (const auto& [name, value] : parser.fields())
        o.fields += (o.fields.isEmpty() ? "" : ";") + name + "=" + value;
    o.mustClose = parser.mustClose();
    // The only error text a non-throwing parse can leave; the passing cases expect it to stay
    // empty.
    if (!parser.done())
        o.error = "incomplete";
    return o;
}

struct Case {
    const char* name;
    std::string bytes;
    bool close;
    // When set, status and body are not compared.
    const char* error; // substring of the failure, or nullptr
    int status;
    const char* body;
};

TEST(ResponseParser, FramesResponsesAsServersSendThem)
{
    const Case cases[] = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, nullptr, 200,
         "hello"},
        {"short body taken as received", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true,
         nullptr, 200, "hello"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nhello world", true, nullptr, 200, "hello world"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n "
         "world\r\n0\r\nX-T: 1\r\n\r\n",
         false, nullptr, 200, "hello world"},
        {"chunk sizes with leading zeros",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0005\r\nhello\r\n000\r\n\r\n", false,
         nullptr, 200, "hello"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, nullptr, 200, "abc"},
        {"another coding, framed by its length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello"
         "HTTP/1.1",
         false, nullptr, 200, "hello"},
        {"chunked not last, framed by the length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 3\r\n\r\nabc",
         false, nullptr, 200, "abc"},
        {"another coding without a length, until close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhello", true, nullptr, 200, "hello"},
        {"another coding with a bad length, until close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: x\r\n\r\nhello", true,
         nullptr, 200, "hello"},
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", false, nullptr, 200, "hi"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, nullptr, 204, ""},
        {"status without reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, nullptr, 200,
         ""},
        {"folded header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\nContent-Length: 1\r\n\r\nz", false,
         nullptr, 200, "z"},
        {"line without colon passed over",
         "HTTP/1.1 200 OK\r\nnonsense\r\nContent-Length: 1\r\n\r\nz", false, nullptr, 200, "z"},
        {"close before anything", "", true, "before the response", 0, nullptr},
        {"close inside status line", "HTTP/1.1 20", true, "inside the status line", 0, nullptr},
        {"close inside header", "HTTP/1.1 200 OK\r\nContent-Le", true, nullptr, 200, ""},
        {"close inside chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, "chunked", 0,
         nullptr},
        {"close before last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, "chunked", 0,
         nullptr},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         "chunk size", 0, nullptr},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, "not an HTTP response", 0, nullptr},
        {"status without number", "HTTP/1.1 OK\r\n\r\n", false, "without a status code", 0,
         nullptr},
        {"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, "without a status code", 0,
         nullptr},
    };
    for (const Case& c : cases) {
        // Steps 1, 2, 3 and 7 split CRLF pairs, chunk-size lines and bodies at different places.
        for (const std::size_t step :
             {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const Outcome o = parse(c.bytes, step, c.close);
            if (c.error) {
                EXPECT_TRUE(o.failed) << "no error";
                // A substring match, so the message may carry further detail.
                EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
                continue;
            }
            ASSERT_FALSE(o.failed) << o.error;
            EXPECT_EQ(o.error, "");
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.body, QByteArray(c.body));
        }
    }
}

TEST(ResponseParser, ACloseInsideTheHeaderEndsTheResponseThere)
{
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        const char* fields; // the complete lines only
    };
    const Row rows[] = {
        {"after the status line", "HTTP/1.1 200 OK\r\n", 200, ""},
        {"inside a line", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2", 200, "A=1"},
        {"after a line", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n", 200, "A=1;B=2"},
        {"inside the empty line", "HTTP/1.1 200 OK\r\nA: 1\r\n\r", 200, "A=1"},
        {"inside a folded line", "HTTP/1.1 200 OK\r\nA: 1\r\n 2", 200, "A=1"},
        {"before a length takes effect", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 200,
         "Content-Length=5"},
        {"a failing status", "HTTP/1.1 404 Not Found\r\nSet-Cookie: a=1\r\n", 404,
         "Set-Cookie=a=1"},
    };
    for (const Row& r : rows) {
        for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(r.name) + ", pieces of " + std::to_string(step));
            // Every row ends with the close, and must give no body and mustClose true.
            const Outcome o = parse(r.bytes, step, true);
            ASSERT_FALSE(o.failed) << o.error;
            EXPECT_EQ(o.error, "");
            EXPECT_EQ(o.status, r.status);
            EXPECT_EQ(o.fields, QByteArray(r.fields));
            EXPECT_EQ(o.body, QByteArray());
            EXPECT_TRUE(o.mustClose);
        }
    }
}

TEST(ResponseParser, LinesUpToTheLimitPassAndLongerOnesFail)
{
    const auto withLine = [](const std::string& line) {
        // Wraps one header line in a response with an empty body.
        return "HTTP/1.1 200 OK\r\n" + line + "\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string name = "X-Long: ";
    // Step 1000 spreads the long line over several feeds; 0 sends it whole.
    for (const std::size_t step : {std::size_t{0}, std::size_t{1000}}) {
        EXPECT_FALSE(
            parse(withLine(name + std::string(16384 - name.size(), 'a')), step, false).failed);
        EXPECT_TRUE(
            parse(withLine(name + std::string(16385 - name.size(), 'a')), step, false).failed);

        const std::string status = "HTTP/1.1 200 ";
        // 13 + 16371 = 16384 bytes of status line passes; one more fails with the status-line
        // message.
        EXPECT_FALSE(
            parse(status + std::string(16384 - status.size(), 'k') + "\r\n\r\n", step, false)
                .failed);
        const Outcome longStatus =
            parse(status + std::string(16385 - status.size(), 'k') + "\r\n\r\n", step, false);
        EXPECT_NE(longStatus.error.find("status line longer than 16384"), std::string::npos)
            << longStatus.error;

        const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // "1;" plus 16382 is 16384 bytes of chunk-size line, the most allowed; 16385 fails.
        EXPECT_FALSE(
            parse(chunked + "1;" + std::string(16382, 'e') + "\r\nx\r\n0\r\n\r\n", step, false)
                .failed);
        const Outcome longChunk =
            parse(chunked + "1;" + std::string(16383, 'e') + "\r\nx\r\n0\r\n\r\n", step, false);
        EXPECT_NE(longChunk.error.find("chunk-size line longer"), std::string::npos)
            << longChunk.error;
    }
    // A line that never ends fails as soon as it is too long, without waiting for more.
    ResponseParser parser;
    // 20013 bytes with no line end throw within this one feed.
    EXPECT_THROW(parser.feed("HTTP/1.1 200 " + std::string(20000, 'x')), HttpError);
}

TEST(ResponseParser, CapsOnHeaderLinesAndBody)
{
    ResponseLimits limits;
    limits.maxHeaderLines = 3;
    limits.maxBodyBytes = 10;
    // Three header lines pass at a cap of 3; a fourth fails.
    EXPECT_FALSE(parse("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", 0, true, limits).failed);
    EXPECT_TRUE(
        parse("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 0, true, limits).failed);

    EXPECT_FALSE(
        parse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 0, false, limits).failed);
    // A declared length over the cap fails at the header, before any body byte.
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", 0, false, limits).failed);
    // A body read until the close, in pieces of 3: 10 bytes pass, 11 fail.
    EXPECT_FALSE(parse("HTTP/1.1 200 OK\r\n\r\n0123456789", 3, true, limits).failed);
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\n\r\n0123456789x", 3, true, limits).failed);
    // Chunks of 6 and 5 add up to 11, over the cap of 10, though each alone is under it.
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n6\r\n012345\r\n5\r\n6789x\r\n0\r\n\r\n",
                      0, false, limits)
                    .failed);
}

TEST(ResponseParser, StopsAtTheEndOfTheResponse)
{
    const std::string first = "HTTP/1.1 100 Continue\r\n\r\n";
    const Outcome interim = parse(first + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, false);
    EXPECT_EQ(interim.status, 100);
    // The 100 response is done by itself, so used equals its length.
    EXPECT_EQ(interim.used, first.size()) << "the final response stays for a parser of its own";
}

TEST(ResponseParser, WhenTheConnectionMustClose)
{
    EXPECT_FALSE(parse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, false).mustClose);
    // The Connection value matches regardless of case.
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n", 0, false)
                    .mustClose);
    // A body framed by the close leaves the connection unusable.
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\n\r\nbody", 0, true).mustClose) << "body until the close";
    EXPECT_FALSE(
        parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 0\r\n\r\n", 0,
              false)
            .mustClose);
    EXPECT_TRUE(parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nbody", 0, true).mustClose);
    // HTTP/1.0 closes by default; only keep-alive keeps the connection open.
    EXPECT_TRUE(parse("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, false).mustClose);
    EXPECT_FALSE(
        parse("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", 0, false)
            .mustClose);
}

} // namespace
