// The tool's judge, spoken to byte by byte over loopback.
#include "check/JudgeServer.h"
#include "check/CheckError.h"
#include "http/ResponseParser.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace quarrix;

namespace {

// A client connection to the judge.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        const timeval patience{10, 0}; // bounds every read of the test
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) { return test::sendAll(fd_, bytes); }

    // The next whole response; one with status 0 when the connection ends first.
    ResponseParser response()
    {
        ResponseParser parser;
        while (!parser.done()) {
            if (pending_.empty() && !receive()) {
                parser = ResponseParser();
                break;
            }
            pending_.erase(0, parser.feed(pending_));
        }
        return parser;
    }

    // True when the judge has closed the connection, and sent nothing more.
    bool closedByJudge() { return pending_.empty() && !receive(); }

private:
    bool receive()
    {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    std::string pending_;
};

std::string bodyOf(const ResponseParser& r)
{
    return r.body().toStdString();
}

TEST(JudgeServerEcho, TheRequestLineEveryHeaderInBothFormsAndTheRequesterAddress)
{
    JudgeServer judge({});
    EXPECT_EQ(judge.url(), "http://127.0.0.1:" + std::to_string(judge.port()) + "/");
    Client client(judge.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /x?y=1 HTTP/1.1\r\nHost: judge:81\r\nX-Forwarded-For: 1.2.3.4\r\n"
                            "user-agent:  two  blanks\r\n\r\n"));
    const ResponseParser first = client.response();
    EXPECT_EQ(first.status(), 200);
    EXPECT_EQ(first.field("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(bodyOf(first), "GET /x?y=1 HTTP/1.1\n"
                             "Host: judge:81\n"
                             "X-Forwarded-For: 1.2.3.4\n"
                             "user-agent:  two  blanks\n"
                             "\n"
                             "HTTP_HOST = judge:81\n"
                             "HTTP_X_FORWARDED_FOR = 1.2.3.4\n"
                             "HTTP_USER_AGENT = two  blanks\n"
                             "REMOTE_ADDR = 127.0.0.1\n");

    // Kept alive: the next request on the same connection, with a body that is dropped.
    ASSERT_TRUE(client.send("POST /2 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                            "GET /3 HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const ResponseParser second = client.response();
    EXPECT_EQ(second.status(), 200);
    EXPECT_EQ(bodyOf(second).substr(0, 17), "POST /2 HTTP/1.1\n");
    const ResponseParser third = client.response();
    EXPECT_EQ(bodyOf(third).substr(0, 16), "GET /3 HTTP/1.1\n")
        << "the body of the request before was not read as a request";
    EXPECT_EQ(third.field("Connection"), "close");
    EXPECT_TRUE(client.closedByJudge());
}

TEST(JudgeServerEcho, WhenItClosesAndWhatItRefuses)
{
    JudgeServer judge({});
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
        {"CONNECT", "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 405},
        {"a head too long", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(judge.port());
        ASSERT_TRUE(client.send(c.request));
        EXPECT_EQ(client.response().status(), c.status);
        EXPECT_TRUE(client.closedByJudge());
    }
}

TEST(JudgeServerEcho, APortInUseIsNamed)
{
    quint16 port = 0;
    const int taken = test::listenOnLoopback(port);
    ASSERT_GE(taken, 0);
    JudgeServer::Settings s;
    s.port = port;
    try {
        JudgeServer judge(s);
        ADD_FAILURE() << "listening on a port in use";
    } catch (const CheckError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "listen 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    }
    ::close(taken);
    s.address = "localhost";
    EXPECT_THROW(JudgeServer{s}, CheckError) << "an address, not a name";
}

} // namespace
