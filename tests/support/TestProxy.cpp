#include "tests/support/TestProxy.h"

#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrix::test {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

bool receiveSome(int fd, std::string& buffer)
{
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Reads until buffer holds the end of a request head; false when the client closed first.
bool readHead(int fd, std::string& buffer)
{
    while (buffer.find("\r\n\r\n") == std::string::npos)
        if (buffer.size() > kMaxHead || !receiveSome(fd, buffer))
            return false;
    return true;
}

bool readExactly(int fd, unsigned char* out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool sendBytes(int fd, std::string_view bytes)
{
    return sendAll(fd, bytes);
}

// A connection to ip:port, for 127.x only; -1 otherwise or when it is refused.
int dial(in_addr_t ipNetworkOrder, quint16 port)
{
    if ((ntohl(ipNetworkOrder) >> 24) != 127)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ipNetworkOrder;
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "a.b.c.d:port" to a connection, or -1.
int dialText(std::string_view hostPort)
{
    const std::size_t colon = hostPort.rfind(':');
    const std::string host(hostPort.substr(0, colon));
    const int port = colon == std::string_view::npos
                         ? 80
                         : std::atoi(std::string(hostPort.substr(colon + 1)).c_str());
    in_addr ip{};
    if (::inet_pton(AF_INET, host.c_str(), &ip) != 1 || port <= 0 || port > 65535)
        return -1;
    return dial(ip.s_addr, static_cast<quint16>(port));
}

// Sends first to upstream, then copies both ways until either side closes.
void relay(int client, int upstream, std::string_view first)
{
    if (!sendBytes(upstream, first)) {
        ::close(upstream);
        return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char chunk[16384];
    while (::poll(fds, 2, -1) > 0) {
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            open = n > 0 &&
                   sendBytes(fds[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(n)));
        }
        if (!open)
            break;
    }
    ::close(upstream);
}

void refuse(int client, std::string_view status)
{
    sendBytes(client, "HTTP/1.1 " + std::string(status) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// The head's first line, split at its blanks: method, target, version.
struct RequestLine {
    std::string method, target, version;
};

RequestLine requestLine(const std::string& head)
{
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t a = line.find(' ');
    const std::size_t b = line.rfind(' ');
    if (a == std::string::npos || b == a)
        return {};
    return {line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)};
}

std::string peerAddress(int fd)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

// An HTTP proxy: a request in absolute form goes to its host in origin form, with the header
// the kind adds.
void forwardHttp(int client, TestProxy::Kind kind)
{
    std::string buffer;
    // Speaks HTTP only: anything that does not start like a request line is closed at once.
    if (!receiveSome(client, buffer) || buffer[0] < 'A' || buffer[0] > 'Z' ||
        !readHead(client, buffer))
        return;
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    const std::string head = buffer.substr(0, headEnd);
    const RequestLine line = requestLine(head);
    if (line.method == "CONNECT")
        return refuse(client, "405 Method Not Allowed");
    if (line.target.rfind("http://", 0) != 0)
        return refuse(client, "400 Bad Request");
    const std::string rest = line.target.substr(7);
    const std::size_t slash = rest.find('/');
    const int upstream = dialText(rest.substr(0, slash));
    if (upstream < 0)
        return refuse(client, "502 Bad Gateway");

    std::string forwarded = line.method + ' ' +
                            (slash == std::string::npos ? "/" : rest.substr(slash)) + ' ' +
                            line.version + "\r\n";
    forwarded += head.substr(head.find("\r\n") + 2, headEnd - head.find("\r\n") - 4);
    switch (kind) {
    case TestProxy::Kind::Transparent:
        forwarded += "X-Forwarded-For: " + peerAddress(client) + "\r\n";
        break;
    case TestProxy::Kind::Anonymous:
        forwarded += "Via: 1.1 test-proxy\r\n";
        break;
    case TestProxy::Kind::OtherAddress:
        forwarded += "X-Forwarded-For: 127.0.0.12\r\n";
        break;
    default:
        break;
    }
    relay(client, upstream, forwarded + "\r\n" + buffer.substr(headEnd));
}

void tunnel(int client)
{
    std::string buffer;
    if (!readHead(client, buffer))
        return;
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    const RequestLine line = requestLine(buffer.substr(0, headEnd));
    if (line.method != "CONNECT")
        return refuse(client, "405 Method Not Allowed");
    const int upstream = dialText(line.target);
    if (upstream < 0)
        return refuse(client, "502 Bad Gateway");
    if (!sendBytes(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
        return (void)::close(upstream);
    relay(client, upstream, buffer.substr(headEnd));
}

void socks4(int client)
{
    unsigned char request[8];
    // Version 4 or nothing: the first byte decides at once.
    if (!readExactly(client, request, 1) || request[0] != 4 || !readExactly(client, request + 1, 7))
        return;
    for (unsigned char c = 1; c != 0;)
        if (!readExactly(client, &c, 1))
            return;
    in_addr_t ip = 0;
    std::memcpy(&ip, request + 4, 4);
    const int upstream =
        request[1] == 1 ? dial(ip, static_cast<quint16>(request[2] << 8 | request[3])) : -1;
    std::string reply = {0, upstream < 0 ? '\x5B' : '\x5A'};
    reply.append(reinterpret_cast<const char*>(request + 2), 6);
    if (!sendBytes(client, reply) || upstream < 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    relay(client, upstream, {});
}

void socks5(int client, bool passwordOnly)
{
    unsigned char b[256];
    if (!readExactly(client, b, 1) || b[0] != 5 || !readExactly(client, b, 1))
        return;
    const std::size_t methods = b[0];
    if (!readExactly(client, b, methods))
        return;
    const bool none = std::find(b, b + methods, 0) != b + methods;
    if (passwordOnly || !none) {
        sendBytes(client, std::string{5, '\xFF'});
        return;
    }
    if (!sendBytes(client, std::string{5, 0}) || !readExactly(client, b, 4))
        return;
    in_addr ip{};
    if (b[3] == 1) {
        if (!readExactly(client, b, 4))
            return;
        std::memcpy(&ip, b, 4);
    } else if (b[3] == 3) {
        unsigned char size = 0;
        if (!readExactly(client, &size, 1) || !readExactly(client, b, size))
            return;
        const std::string name(reinterpret_cast<const char*>(b), size);
        if (::inet_pton(AF_INET, name.c_str(), &ip) != 1)
            ip.s_addr = 0; // no name is looked up here: the host is unreachable
    }
    unsigned char port[2];
    if (!readExactly(client, port, 2))
        return;
    const int upstream = dial(ip.s_addr, static_cast<quint16>(port[0] << 8 | port[1]));
    const std::string reply = {5, upstream < 0 ? '\4' : '\0', 0, 1, 0, 0, 0, 0, 0, 0};
    if (!sendBytes(client, reply) || upstream < 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    relay(client, upstream, {});
}

void ownPage(int client)
{
    std::string buffer;
    if (!readHead(client, buffer))
        return;
    static constexpr std::string_view kPage = "<html><body>Welcome to this proxy</body></html>";
    sendBytes(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(kPage.size()) + "\r\nConnection: close\r\n\r\n" +
                          std::string(kPage));
}

void silent(int client)
{
    std::string ignored;
    while (receiveSome(client, ignored))
        ignored.clear();
}

} // namespace

void OpenConnections::opened(int fd)
{
    std::lock_guard lock(mutex_);
    // The client's close reached the socket before its next connect did.
    std::erase_if(open_, [](int o) {
        pollfd p{o, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    });
    open_.push_back(fd);
    most_ = std::max(most_, static_cast<int>(open_.size()));
    changed_.notify_all();
}

void OpenConnections::closed(int fd)
{
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    changed_.notify_all();
}

int OpenConnections::now() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

int OpenConnections::most() const
{
    std::lock_guard lock(mutex_);
    return most_;
}

bool OpenConnections::waitForOpen(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(open_.size()) >= count; });
}

TestProxy::TestProxy(Kind kind, std::shared_ptr<OpenConnections> count)
    : kind_(kind), count_(count ? std::move(count) : std::make_shared<OpenConnections>())
{
    listenFd_ = listenOnLoopback(port_);
    if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("test proxy: listen on loopback");
    acceptor_ = std::thread([this] { acceptAll(); });
}

TestProxy::~TestProxy()
{
    const char stop = 'x';
    (void)!::write(wakeFds_[1], &stop, 1);
    acceptor_.join();
    {
        // Wakes every connection's thread, whatever it waits for.
        std::lock_guard lock(mutex_);
        for (const int fd : clients_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_)
        t.join();
    for (const int fd : clients_)
        ::close(fd);
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

QByteArray TestProxy::address() const
{
    return "127.0.0.1:" + QByteArray::number(port_);
}

void TestProxy::acceptAll()
{
    while (true) {
        pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[0].revents)
            return;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        count_->opened(client);
        threads_.emplace_back([this, client] {
            serve(client);
            // The client sees the close now; the descriptor goes with the proxy.
            ::shutdown(client, SHUT_RDWR);
            count_->closed(client);
        });
    }
}

void TestProxy::serve(int client)
{
    switch (kind_) {
    case Kind::Transparent:
    case Kind::Anonymous:
    case Kind::Elite:
    case Kind::OtherAddress:
        return forwardHttp(client, kind_);
    case Kind::OwnPage:
        return ownPage(client);
    case Kind::Silent:
        return silent(client);
    case Kind::Socks4:
        return socks4(client);
    case Kind::Socks5:
    case Kind::Socks5Password:
        return socks5(client, kind_ == Kind::Socks5Password);
    case Kind::Connect:
        return tunnel(client);
    }
}

} // namespace quarrix::test
