#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarrix::test {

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
        Socks5Password, // SOCKS5 that takes only a user name and password
        Connect,        // HTTP CONNECT tunnels only
    };

    explicit TestProxy(Kind kind, std::shared_ptr<OpenConnections> count = nullptr);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    quint16 port() const { return port_; }
    // 127.0.0.1:port
    QByteArray address() const;
    const OpenConnections& connections() const { return *count_; }

private:
    void acceptAll();
    void serve(int client);

    Kind kind_;
    std::shared_ptr<OpenConnections> count_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_; // open, to be shut down at the end
    std::vector<std::thread> threads_;
};

} // namespace quarrix::test
