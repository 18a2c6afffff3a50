#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarrix::test {

// The one user name and password that the proxies asking for them take. The password holds ':'
// and '@', which a reader of user:password@host must not split at.
inline constexpr const char* kTestUser = "alice";
inline constexpr const char* kTestPassword = "s3cret:x@y";

// Connections open at once across the proxies that share it, and the most there ever were. A
// connection counts until its client closes it, as the client sees it: a client that closes
// one and then opens the next never has both counted, though the proxy's threads may see the
// close late.
class OpenConnections {
public:
    void opened(int fd);
    void closed(int fd);
    int now() const;
    int most() const;
    // Waits until this many are open at once.
    bool waitForOpen(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int> open_;
    int most_ = 0;
};

// A proxy for tests on 127.0.0.1 and a port of its own, one thread a connection. It forwards
// only to 127.x addresses. Stops and joins in its destructor.
class TestProxy {
public:
    enum class Kind {
        Transparent,  // HTTP, adds X-Forwarded-For with the client's address
        Anonymous,    // HTTP, adds only Via
        Elite,        // HTTP, adds nothing
        OtherAddress, // HTTP, adds X-Forwarded-For: 127.0.0.12, an address that is not the client's
        OwnPage,      // answers every request with 200 and a page of its own
        Silent,       // accepts and never answers, until the client closes
        Socks4,
        Socks5,
        Socks5Password, // SOCKS5 that takes only kTestUser and kTestPassword
        Connect,        // HTTP CONNECT tunnels only
        // Not a proxy: answers every request, whatever its form, with 200 and its own head as
        // it came, keeping the connection unless the request asked to close it.
        Echo,
        // HTTP like Elite until one GET has its target's whole answer; from then on it answers
        // every request with those same bytes and forwards nothing.
        Replay,
        WorksOnce, // Elite for its first connection; closes every later one at once
        // Elite, with a script put into every text/html answer before </body> and its
        // Content-Length made to fit.
        Injecting,
        OtherExit,    // Elite and CONNECT, connecting to the target from 127.0.0.2
        HttpPassword, // Elite and CONNECT, only with kTestUser and kTestPassword; 407 otherwise
        // CONNECT tunnels only, like Connect, each answered with the reply the proxy was made
        // with, as it is, in place of its own 200 (see the constructor that takes one).
        ScriptedConnect,
    };

    explicit TestProxy(Kind kind, std::shared_ptr<OpenConnections> count = nullptr);
    // A ScriptedConnect proxy: it reaches each CONNECT's target (502 when it cannot), sends
    // connectReply, and then tunnels, whatever the reply said, until either side closes.
    explicit TestProxy(std::string connectReply, std::shared_ptr<OpenConnections> count = nullptr);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    quint16 port() const { return port_; }
    // 127.0.0.1:port
    QByteArray address() const;
    const OpenConnections& connections() const { return *count_; }

private:
    TestProxy(Kind kind, std::string connectReply, std::shared_ptr<OpenConnections> count);
    void acceptAll();
    // index: the connection's place in the order of accepting, from 0.
    void serve(int client, int index);

    Kind kind_;
    std::string connectReply_; // a ScriptedConnect proxy's
    std::shared_ptr<OpenConnections> count_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_; // open, to be shut down at the end
    std::vector<std::thread> threads_;
    int accepted_ = 0; // under mutex_
    // Replay's kept answer, taken and read under its mutex: a request that comes while the
    // first one is forwarded waits for its answer.
    std::mutex replayMutex_;
    std::optional<std::string> replayAnswer_;
};

} // namespace quarrix::test
