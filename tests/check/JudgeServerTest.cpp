// The tool's judge, spoken to byte by byte over loopback.
#include "check/JudgeServer.h"
#include "check/CheckError.h"
#include "check/FileLimit.h"
#include "check/JudgeBusy.h"
#include "http/ResponseParser.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quarrix;

namespace {

// A client connection to the judge.
class Client {
public:
    // From the address from, 127.0.0.1 unless told: any 127.x address is the machine's own.
    // patience bounds every read of the test.
    explicit Client(std::uint16_t port, const char* from = "127.0.0.1", int patience = 10)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        const timeval wait{patience, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    // The port this end of the connection has.
    std::uint16_t localPort() const
    {
        sockaddr_in at{};
        socklen_t size = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
        return ntohs(at.sin_port);
    }
    bool send(const std::string& bytes) { return test::sendAll(fd_, bytes); }
    // Sends what the connection takes now of bytes sent again and again, from where the last
    // call stopped, without waiting.
    void sendMoreOf(const std::string& bytes)
    {
        const ssize_t n = ::send(fd_, bytes.data() + sentOf_, bytes.size() - sentOf_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sentOf_ = (sentOf_ + static_cast<std::size_t>(n)) % bytes.size();
    }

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

    // True when the judge has closed the connection, and sent nothing more: within the read's
    // patience, not at its end.
    bool closedByJudge()
    {
        return pending_.empty() && !receive() && (lastReceived_ == 0 || lastError_ == ECONNRESET);
    }

    // Whether the judge has closed the connection by now, without waiting.
    bool closedNow()
    {
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

private:
    bool receive()
    {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        lastReceived_ = n;
        lastError_ = n < 0 ? errno : 0;
        if (n <= 0)
            return false;
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    std::string pending_;
    ssize_t lastReceived_ = 0;
    std::size_t sentOf_ = 0;
    int lastError_ = 0;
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
                             "REQUEST_FORM = origin\n"
                             "REMOTE_ADDR = 127.0.0.1\n"
                             "REMOTE_PORT = " +
                                 std::to_string(client.localPort()) + "\n");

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
        {"CONNECT", "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 400},
        {"the absolute form, closed",
         "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n", 200},
        {"the asterisk form", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 400},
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

const std::string kRequest = "GET /?t=1 HTTP/1.1\r\nHost: judge\r\n\r\n";

// Whether a new connection from from gets its request answered.
bool answered(std::uint16_t port, const char* from)
{
    Client client(port, from);
    return client.connected() && client.send(kRequest) && client.response().status() == 200;
}

// Tries for up to two seconds; for what the judge does once it has seen a close.
bool answeredSoon(std::uint16_t port, const char* from)
{
    for (int i = 0; i < 40; ++i) {
        if (answered(port, from))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Connections from from, each answered once and then idle, or (busy) with the next request
// begun: its first bytes came with the one answered, so it is inside a request once answered.
std::vector<std::unique_ptr<Client>> answeredOnce(std::uint16_t port, const char* from, int count,
                                                  bool busy)
{
    std::vector<std::unique_ptr<Client>> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(std::make_unique<Client>(port, from));
        EXPECT_TRUE(out.back()->send(kRequest + (busy ? "GET / HTTP/1.1\r\n" : "")));
        EXPECT_EQ(out.back()->response().status(), 200) << i;
    }
    return out;
}

TEST(JudgeServerClients, AnAddressAtItsShareMakesRoomWithItsOwnIdleLongest)
{
    JudgeServer::Settings s;
    s.perClient = 4;
    JudgeServer judge(s);
    Client other(judge.port(), "127.0.0.3");
    ASSERT_TRUE(other.send(kRequest));
    ASSERT_EQ(other.response().status(), 200); // idle longest of all, but not 127.0.0.2's
    auto mine = answeredOnce(judge.port(), "127.0.0.2", 4, false);
    EXPECT_TRUE(answered(judge.port(), "127.0.0.2")) << "one more than its share, served";
    EXPECT_TRUE(mine[0]->closedByJudge()) << "its own idle longest made room";
    for (std::size_t i = 1; i < mine.size(); ++i) {
        ASSERT_TRUE(mine[i]->send(kRequest));
        EXPECT_EQ(mine[i]->response().status(), 200) << i;
    }
    ASSERT_TRUE(other.send(kRequest));
    EXPECT_EQ(other.response().status(), 200) << "another address's idle one is kept";
}

TEST(JudgeServerClients, AnAddressWithItsShareInsideRequestsIsToldTheJudgeIsBusy)
{
    for (const bool withKey : {false, true}) {
        SCOPED_TRACE(withKey);
        JudgeServer::Settings s;
        s.perClient = 4;
        if (withKey)
            s.key = JudgeKey::fromText(std::string(64, '5'));
        JudgeServer judge(s);
        auto mine = answeredOnce(judge.port(), "127.0.0.2", 4, true);
        Client fifth(judge.port(), "127.0.0.2");
        const ResponseParser busy = fifth.response();
        EXPECT_EQ(busy.status(), 503) << "one more than its share, none idle";
        EXPECT_EQ(busy.field("Retry-After"), "1");
        EXPECT_EQ(busy.field("Connection"), "close");
        EXPECT_EQ(bodyOf(busy), judgeBusyBody("127.0.0.2", withKey ? &*s.key : nullptr));
        EXPECT_TRUE(isJudgeBusy(bodyOf(busy), withKey ? &*s.key : nullptr));
        EXPECT_TRUE(fifth.closedByJudge());
        EXPECT_TRUE(answered(judge.port(), "127.0.0.3")) << "another address is served";
        mine.pop_back();
        EXPECT_TRUE(answeredSoon(judge.port(), "127.0.0.2")) << "a place given back is taken again";
    }
}

TEST(JudgeServerClients, WhenAllPlacesAreTakenTheOldestIdleConnectionMakesRoom)
{
    JudgeServer::Settings s;
    s.maxConnections = 3;
    JudgeServer judge(s);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(judge.port(), "127.0.0.2"));
        ASSERT_TRUE(idle.back()->send(kRequest));
        ASSERT_EQ(idle.back()->response().status(), 200) << i;
    }
    EXPECT_TRUE(answered(judge.port(), "127.0.0.3"));
    EXPECT_TRUE(idle[0]->closedByJudge()) << "idle longest";
    ASSERT_TRUE(idle[2]->send(kRequest));
    EXPECT_EQ(idle[2]->response().status(), 200) << "idle since, and kept";

    // Connections inside a request are not idle: a new one waits its turn by being refused.
    JudgeServer::Settings busy;
    busy.maxConnections = 2;
    JudgeServer full(busy);
    Client a(full.port(), "127.0.0.2");
    Client b(full.port(), "127.0.0.3");
    ASSERT_TRUE(a.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(b.send("GET / HTTP/1.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client c(full.port(), "127.0.0.4");
    EXPECT_EQ(c.response().status(), 503);
    EXPECT_TRUE(c.closedByJudge());
    ASSERT_TRUE(a.send("\r\n"));
    EXPECT_EQ(a.response().status(), 200) << "the request in progress goes on";
}

// A proxy opens a connection to pass a request on: its kept-alive ones make room for the
// newcomer, never another new one whose request is on its way.
TEST(JudgeServerClients, ANewConnectionThatHasNotAskedYetKeepsItsPlace)
{
    JudgeServer::Settings s;
    s.perClient = 2;
    JudgeServer judge(s);
    Client fresh(judge.port(), "127.0.0.2"); // idle longest, and yet to ask
    Client kept(judge.port(), "127.0.0.2");
    ASSERT_TRUE(kept.send(kRequest));
    ASSERT_EQ(kept.response().status(), 200);
    EXPECT_TRUE(answered(judge.port(), "127.0.0.2")) << "one more than its share";
    EXPECT_TRUE(kept.closedByJudge()) << "the kept-alive one made room";
    ASSERT_TRUE(fresh.send(kRequest));
    EXPECT_EQ(fresh.response().status(), 200) << "its request came through";

    // Made to leave for room in all, one that never asked is told the judge is busy.
    JudgeServer::Settings few;
    few.maxConnections = 2;
    JudgeServer full(few);
    Client silent(full.port(), "127.0.0.2");
    Client asking(full.port(), "127.0.0.3");
    ASSERT_TRUE(asking.send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(answered(full.port(), "127.0.0.4"));
    const ResponseParser told = silent.response();
    EXPECT_EQ(told.status(), 503);
    EXPECT_TRUE(isJudgeBusy(bodyOf(told), nullptr)) << bodyOf(told);
}

TEST(JudgeServerClients, ARequestHasADeadlineThatATrickleOfBytesDoesNotMove)
{
    JudgeServer::Settings s;
    s.requestDeadline = std::chrono::milliseconds(300);
    JudgeServer judge(s);
    Client slow(judge.port(), "127.0.0.2");
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
    int sent = 0;
    // A header byte every 50 ms, for at most three seconds.
    for (; sent < 60 && !slow.closedNow(); ++sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow.send("X");
    }
    EXPECT_LT(sent, 60) << "still open after three seconds of trickle";
    EXPECT_GE(sent, 3) << "closed before its deadline";
}

TEST(JudgeServerClients, AnIdleConnectionIsClosedSoon)
{
    JudgeServer::Settings s;
    s.idleTimeout = std::chrono::milliseconds(200);
    JudgeServer judge(s);
    Client kept(judge.port(), "127.0.0.2");
    ASSERT_TRUE(kept.send(kRequest));
    ASSERT_EQ(kept.response().status(), 200);
    const auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(kept.closedByJudge());
    EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(5));
    Client silent(judge.port(), "127.0.0.2");
    EXPECT_TRUE(silent.closedByJudge()) << "one that never sends";
}

TEST(JudgeServerClients, PipelinedRequestsAreAnsweredInOrderOneAtATime)
{
    JudgeServer judge({});
    Client client(judge.port());
    std::string all;
    for (int i = 0; i < 50; ++i)
        all += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: j\r\n\r\n";
    ASSERT_TRUE(client.send(all));
    for (int i = 0; i < 50; ++i) {
        const ResponseParser r = client.response();
        ASSERT_EQ(r.status(), 200) << i;
        EXPECT_TRUE(bodyOf(r).rfind("GET /" + std::to_string(i) + " HTTP/1.1\n", 0) == 0) << i;
    }
}

// Many connections from 127.0.0.2, each doing what hurt before; then 127.0.0.3 asks.
class JudgeServerLockOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (raiseOpenFileLimit() < kAttackers + 256)
            GTEST_SKIP() << "the open-file limit is below " << kAttackers + 256;
    }
    static constexpr int kAttackers = 1500;

    void expectOthersAnswered(std::uint16_t port)
    {
        int served = 0;
        for (int i = 0; i < 20; ++i)
            served += answered(port, "127.0.0.3") ? 1 : 0;
        EXPECT_EQ(served, 20);
    }
};

TEST_F(JudgeServerLockOut, KeepAliveHogs)
{
    JudgeServer judge({});
    std::vector<std::unique_ptr<Client>> hogs;
    for (int i = 0; i < 1100; ++i) {
        hogs.push_back(std::make_unique<Client>(judge.port(), "127.0.0.2"));
        hogs.back()->send("GET / HTTP/1.1\r\nHost: j\r\n\r\n");
    }
    expectOthersAnswered(judge.port());
}

TEST_F(JudgeServerLockOut, Slowloris)
{
    JudgeServer judge({});
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < kAttackers; ++i) {
        slow.push_back(std::make_unique<Client>(judge.port(), "127.0.0.2"));
        slow.back()->send("GET / HTTP/1.1\r\nX-a: ");
    }
    expectOthersAnswered(judge.port());
    for (auto& c : slow)
        c->send("b");
    expectOthersAnswered(judge.port());
}

// Slow readers from many addresses, each under its share: long heads, pipelined, and their
// answers never read. Every one of them holds its place, and keeps the judge's thread busy
// with its heads while it can; an ordinary request from another address is still answered,
// and soon.
TEST_F(JudgeServerLockOut, SlowReadersOfLongHeads)
{
    JudgeServer judge({});
    const std::string head =
        "GET / HTTP/1.1\r\nHost: j\r\nX-Fill: " + std::string(63000, 'f') + "\r\n\r\n";
    std::vector<std::unique_ptr<Client>> slow;
    for (int a = 0; a < 50; ++a) {
        const std::string from = "127.0.1." + std::to_string(10 + a);
        for (int i = 0; i < 20; ++i) {
            slow.push_back(std::make_unique<Client>(judge.port(), from.c_str()));
            ASSERT_TRUE(slow.back()->connected());
        }
    }
    // Fed while the requests are asked, for twenty seconds at most.
    std::atomic<bool> asked{false};
    std::thread feeding([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!asked && std::chrono::steady_clock::now() < end) {
            for (auto& c : slow)
                c->sendMoreOf(head);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int served = 0;
    for (int i = 0; i < 5; ++i) {
        // Far more than a request takes, less than the judge's deadlines, which would end
        // the slow readers and so let the request in.
        Client client(judge.port(), "127.0.0.3", 4);
        served += client.connected() && client.send(kRequest) && client.response().status() == 200
                      ? 1
                      : 0;
    }
    asked = true;
    feeding.join();
    EXPECT_EQ(served, 5);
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
