// How the judge frames the requests it reads, without a socket: bytes in, answers out.
#include "check/JudgeRequest.h"
#include "check/JudgeKey.h"
#include "http/ResponseParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarrix;

namespace {

// The answers to bytes, read as a connection reads them, at most piece bytes at a time; the
// last answer ends the list when it closes, or when the bytes end inside a request.
struct Answers {
    std::vector<std::string> answers;
    bool closed = false;
    std::size_t unread = 0; // bytes neither used nor answered when they ran out
};

Answers answersTo(std::string_view bytes, std::size_t piece = SIZE_MAX,
                  const JudgeLimits& limits = {})
{
    Answers out;
    std::string pending;
    auto request = std::make_unique<JudgeRequest>("127.0.0.1", limits);
    while (true) {
        while (!request->done()) {
            const std::size_t used = request->read(pending);
            pending.erase(0, used);
            if (request->done())
                break;
            if (bytes.empty()) {
                out.unread = pending.size();
                return out;
            }
            const std::size_t n = std::min(piece, bytes.size());
            pending.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
        out.answers.push_back(request->answer());
        if (request->closeAfter()) {
            out.closed = true;
            return out;
        }
        request = std::make_unique<JudgeRequest>("127.0.0.1", limits);
    }
}

ResponseParser parsed(const std::string& answer)
{
    ResponseParser p;
    p.feed(answer);
    return p;
}

int statusOf(const std::string& answer)
{
    return parsed(answer).status();
}

TEST(JudgeRequestFraming, BodiesAreDroppedByTheirFramingAndWhatCannotBeFramedIsRefused)
{
    const std::string next = "GET /next HTTP/1.1\r\nHost: j\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> statuses; // the answers, in order
        bool closed;
    } cases[] = {
        {"a length body",
         "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + next,
         {200, 200},
         false},
        {"a body of bare LFs",
         "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\na\nb\nc\n" + next,
         {200, 200},
         false},
        {"a chunked body",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nGET /\r\n0\r\n\r\n" +
             next,
         {200, 200},
         false},
        {"chunked, with a trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1;x=y\r\nG\r\n0\r\nT: 1\r\n\r\n" +
             next,
         {200, 200},
         false},
        {"a length with letters",
         "POST / HTTP/1.1\r\nContent-Length: 5a\r\n\r\nhello" + next,
         {400},
         true},
        {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n" + next, {400}, true},
        {"a length that overflows",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n" + next,
         {400},
         true},
        {"two lengths, equal",
         "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello" + next,
         {400},
         true},
        {"two lengths, different",
         "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello" + next,
         {400},
         true},
        {"a list of lengths",
         "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nhello" + next,
         {400},
         true},
        {"a length and chunks",
         "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             next,
         {400},
         true},
        {"chunks and a length",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
             next,
         {400},
         true},
        {"an encoding that does not end in chunked",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\nhello" + next,
         {400},
         true},
        {"a bad chunk size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + next,
         {400},
         true},
        {"no request line", "Host: j\r\n\r\n" + next, {400}, true},
        {"an empty line first", "\r\n" + next, {400}, true},
        {"a bare LF", "GET / HTTP/1.1\nHost: j\n\n", {400}, true},
        // Forms of the target a judge does not serve (JudgeRequestForms has them all).
        {"CONNECT",
         "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n" + next,
         {400},
         true},
        {"the absolute form, kept alive",
         "GET http://127.0.0.1:1/?check=t HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n" + next,
         {200, 200},
         false},
        {"the asterisk form", "OPTIONS * HTTP/1.1\r\nHost: j\r\n\r\n" + next, {400}, true},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n" + next, {200}, true},
        {"HTTP/1.0 keep-alive",
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next,
         {200, 200},
         false},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n" + next, {200}, true},
        {"a bad request line", "POOST /: 5\r\nC\tG/ HTTP/1o.n\r\n\r\n" + next, {400}, true},
        // Found by fuzzing: the parser waited for a version's eight bytes past the head's end.
        {"a short bad version, nothing after the head", "POST`o HTTP/ent: 5\r\n\r\n", {400}, true},
        // Found by fuzzing: refused at once when it came whole, waited on when in pieces.
        {"a bad request line, the head unfinished", "POOST /: 5\r\nC\tG/ HTTP/1o.n", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t piece : {SIZE_MAX, std::size_t(1), std::size_t(7)}) {
            SCOPED_TRACE(piece);
            const Answers a = answersTo(c.bytes, piece);
            std::vector<int> statuses;
            for (const std::string& answer : a.answers)
                statuses.push_back(statusOf(answer));
            EXPECT_EQ(statuses, c.statuses);
            EXPECT_EQ(a.closed, c.closed);
            if (c.statuses.empty()) {
                EXPECT_EQ(a.unread, c.bytes.size()) << "waits for the rest of the head";
            } else if (!c.closed) {
                EXPECT_EQ(a.unread, 0u);
                ASSERT_EQ(a.answers.size(), 2u);
                EXPECT_EQ(parsed(a.answers[1]).body().left(19), "GET /next HTTP/1.1\n")
                    << "the body before was not read as a request";
            }
        }
    }
}

TEST(JudgeRequestFraming, LimitsOfTheHeadAndTheBody)
{
    JudgeLimits small;
    small.maxHead = 1000;
    small.maxBody = 100;
    const Answers longHead =
        answersTo("GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 64, small);
    ASSERT_EQ(longHead.answers.size(), 1u);
    EXPECT_EQ(statusOf(longHead.answers[0]), 431);
    EXPECT_TRUE(longHead.closed);
    const Answers longBody = answersTo(
        "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'), 64, small);
    ASSERT_EQ(longBody.answers.size(), 1u);
    EXPECT_EQ(statusOf(longBody.answers[0]), 413);
    const Answers longChunks = answersTo("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "65\r\n" +
                                             std::string(101, 'b') + "\r\n0\r\n\r\n",
                                         64, small);
    ASSERT_EQ(longChunks.answers.size(), 1u);
    // Found by fuzzing: trailer fields, and a chunk's line, were held without bound until whole.
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string& endless :
         {chunked + "0\r\nT: " + std::string(2000, 't'), chunked + "5;" + std::string(2000, 'x')}) {
        for (const std::size_t piece : {SIZE_MAX, std::size_t(64)}) {
            const Answers a = answersTo(endless, piece, small);
            ASSERT_EQ(a.answers.size(), 1u);
            EXPECT_EQ(statusOf(a.answers[0]), 431);
            EXPECT_TRUE(a.closed);
        }
    }
    EXPECT_EQ(statusOf(longChunks.answers[0]), 413);
}

TEST(JudgeRequestAnswer, HeadersOfAPlainTextThatIsNeitherSniffedNorKept)
{
    const Answers a = answersTo("GET /?t=1 HTTP/1.1\r\nHost: j\r\n\r\n");
    ASSERT_EQ(a.answers.size(), 1u);
    const ResponseParser r = parsed(a.answers[0]);
    EXPECT_EQ(r.status(), 200);
    EXPECT_EQ(r.field("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.field("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.field("Cache-Control"), "no-store");
    EXPECT_EQ(r.body(), "GET /?t=1 HTTP/1.1\nHost: j\n\nHTTP_HOST = j\nREQUEST_FORM = origin\n"
                        "REMOTE_ADDR = 127.0.0.1\n");

    // HEAD: the same head, with the length of the body it leaves out.
    const Answers head = answersTo("HEAD /?t=1 HTTP/1.1\r\nHost: j\r\n\r\n");
    ASSERT_EQ(head.answers.size(), 1u);
    const std::string h = head.answers[0];
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n") << "no body";
    EXPECT_EQ(parsed(h).field("Content-Length"), QByteArray::number(r.body().size() + 1))
        << "the echo of HEAD is a letter longer than that of GET";
}

TEST(JudgeRequestForms, TheOriginAndAbsoluteFormsAreAnsweredAlikeAndSaySoUnderTheSignature)
{
    const JudgeKey key = JudgeKey::fromText(std::string(64, '3'));
    const std::string host = "Host: 127.0.0.1:8899\r\n\r\n";
    const struct {
        const char* name;
        std::string requestLine;
        int status;
        const char* form; // the REQUEST_FORM line; empty for no echo
    } cases[] = {
        {"origin", "GET /?check=tok HTTP/1.1", 200, "origin"},
        {"absolute", "GET http://127.0.0.1/?check=tok HTTP/1.1", 200, "absolute"},
        {"absolute, a port", "GET http://127.0.0.1:8899/?check=tok HTTP/1.1", 200, "absolute"},
        {"absolute, no path", "GET http://127.0.0.1:8899?check=tok HTTP/1.1", 200, "absolute"},
        {"absolute, https, capitals", "GET HTTPS://J:1/x?a=b&check=tok HTTP/1.1", 200, "absolute"},
        {"absolute, the page", "GET http://127.0.0.1:8899/page HTTP/1.1", 200, ""},
        {"absolute, no host", "GET http:///?check=tok HTTP/1.1", 400, ""},
        {"absolute, another scheme", "GET ftp://127.0.0.1/?check=tok HTTP/1.1", 400, ""},
        {"CONNECT", "CONNECT 127.0.0.1:8899 HTTP/1.1", 400, ""},
        {"CONNECT, an absolute target", "CONNECT http://127.0.0.1:8899/ HTTP/1.1", 400, ""},
        {"the authority form", "GET 127.0.0.1:8899 HTTP/1.1", 400, ""},
        {"the asterisk form", "OPTIONS * HTTP/1.1", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JudgeRequest request("127.0.0.9", {}, &key);
        const std::string bytes = c.requestLine + "\r\n" + host;
        EXPECT_EQ(request.read(bytes), bytes.size());
        ASSERT_TRUE(request.done());
        const ResponseParser r = parsed(request.answer());
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(request.closeAfter(), c.status != 200);
        const std::string body = r.body().toStdString();
        if (c.status != 200)
            continue;
        if (*c.form == 0) {
            EXPECT_EQ(body, key.page());
            continue;
        }
        const std::string tail = std::string("HTTP_HOST = 127.0.0.1:8899\nREQUEST_FORM = ") +
                                 c.form + "\nREMOTE_ADDR = 127.0.0.9\nJUDGE_SIGNATURE = ";
        EXPECT_NE(body.find(tail), std::string::npos) << body;
        EXPECT_EQ(body.rfind(c.requestLine + "\n", 0), 0u) << "the request line as it came";
        EXPECT_TRUE(key.signs("tok", "127.0.0.9", body)) << "the token read from its query";
        std::string otherForm = body;
        const std::string line = std::string("REQUEST_FORM = ") + c.form;
        const std::size_t at = otherForm.find(line);
        ASSERT_NE(at, std::string::npos);
        otherForm.replace(at, line.size(),
                          *c.form == 'o' ? "REQUEST_FORM = absolute" : "REQUEST_FORM = origin");
        EXPECT_FALSE(key.signs("tok", "127.0.0.9", otherForm)) << "the form is signed";
    }
}

TEST(JudgeRequestAnswer, ALongHeadIsEchoedInPartBothFormsAndTheAddressAlwaysThere)
{
    std::string request = "GET /?t=token HTTP/1.1\r\nUser-Agent: token\r\n";
    for (int i = 0; i < 900; ++i)
        request += "X-Filler-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n";
    request += "\r\n";
    ASSERT_GT(request.size(), 58000u);
    const Answers a = answersTo(request);
    ASSERT_EQ(a.answers.size(), 1u);
    const std::string body = parsed(a.answers[0]).body().toStdString();
    EXPECT_LE(body.size(), 16u * 1024);
    EXPECT_GT(body.size(), 15u * 1024) << "as much as fits";
    EXPECT_EQ(body.rfind("GET /?t=token HTTP/1.1\nUser-Agent: token\n", 0), 0u);
    EXPECT_NE(body.find("\n\nHTTP_USER_AGENT = token\nHTTP_X_FILLER_0 = "), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 24), "REMOTE_ADDR = 127.0.0.1\n");
    EXPECT_EQ(body.find("X-Filler-899"), std::string::npos);
}

} // namespace
