#include "tests/support/ScriptedServer.h"

#include "tests/support/Loopback.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace quarrix::test {

namespace {

SSL_CTX* serverContext(const TlsIdentity& identity)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context ||
        SSL_CTX_use_certificate_chain_file(
            context, QFile::encodeName(identity.certificateFile).constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, QFile::encodeName(identity.keyFile).constData(),
                                    SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test server's certificate cannot be used");
    return context;
}

// The request target of a request's first line: "GET /a?b HTTP/1.1" gives "/a?b".
QByteArray targetOf(const QByteArray& request)
{
    const QByteArray line = request.left(request.indexOf("\r\n"));
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    return first < 0 || last <= first ? QByteArray() : line.mid(first + 1, last - first - 1);
}

} // namespace

ScriptedServer::ScriptedServer(const TlsIdentity* tls)
{
    if (tls)
        tls_ = serverContext(*tls);
    listenFd_ = listenOnLoopback(port_);
    if (listenFd_ < 0)
        throw std::runtime_error("listen on loopback");
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer()
{
    const char stop = 'x';
    (void)!::write(wakeFds_[1], &stop, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

QString ScriptedServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(path);
}

void ScriptedServer::greet(QByteArray bytes)
{
    std::lock_guard lock(mutex_);
    greeting_ = std::move(bytes);
}

void ScriptedServer::route(const QByteArray& target, Reply reply)
{
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(reply);
}

int ScriptedServer::mostOpenAtOnce() const
{
    std::lock_guard lock(mutex_);
    return mostOpen_;
}

void ScriptedServer::reply(QByteArray bytes, Then then)
{
    std::lock_guard lock(mutex_);
    replies_.push_back({std::move(bytes), then});
}

QByteArray ScriptedServer::ok(const QByteArray& body, const QByteArray& extraHeaders)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

void ScriptedServer::page(const QByteArray& body, const QByteArray& extraHeaders)
{
    reply(ok(body, extraHeaders));
}

std::vector<ScriptedServer::Request> ScriptedServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedServer::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::waitForSent(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sent_ >= count; });
}

bool ScriptedServer::waitForConnections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

bool ScriptedServer::waitForClosed(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

void ScriptedServer::releaseReplies()
{
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    const char release = 'r';
    (void)!::write(wakeFds_[1], &release, 1);
}

void ScriptedServer::serve()
{
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int index = 0;
        SSL* tls = nullptr;
        QByteArray buffer;
        std::deque<QByteArray> waiting; // targets of the requests not answered yet
        bool stalled = false;
        std::optional<Reply> due; // a delayed reply, sent at dueAt
        Clock::time_point dueAt;
    };
    std::map<int, Connection> open;

    const auto closeConnection = [&](int fd) {
        if (SSL* tls = open[fd].tls) {
            SSL_shutdown(tls); // says it closes, as a well-behaved server does
            SSL_free(tls);
        }
        ::close(fd);
        open.erase(fd);
        {
            std::lock_guard lock(mutex_);
            ++closed_;
        }
        changed_.notify_all();
    };

    const auto send = [&](int fd, const QByteArray& bytes) {
        // A client that went away sees that on its side.
        if (SSL* tls = open[fd].tls) {
            if (!bytes.isEmpty())
                SSL_write(tls, bytes.constData(), static_cast<int>(bytes.size()));
            return;
        }
        sendAll(fd, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };

    // Sends a reply and does what it says afterwards; false when the connection is closed.
    const auto deliver = [&](int fd, const Reply& r) {
        Connection& c = open[fd];
        send(fd, r.bytes);
        {
            std::lock_guard lock(mutex_);
            ++sent_;
        }
        changed_.notify_all();
        if (r.then == Then::Reset) {
            // No linger time: close sends RST, as a server that aborts does.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            if (c.tls) {
                SSL_free(c.tls);
                c.tls = nullptr;
            }
        }
        if (r.then == Then::Close || r.then == Then::Reset) {
            closeConnection(fd);
            return false;
        }
        if (r.then == Then::Stall)
            c.stalled = true;
        if (r.then == Then::Hold) {
            std::lock_guard lock(mutex_);
            held_ = true;
        }
        return true;
    };

    // Answers the requests of a connection that wait for a reply, unless replies are held.
    const auto answer = [&](int fd) {
        Connection& c = open[fd];
        while (!c.waiting.empty() && !c.stalled && !c.due) {
            Reply r{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Then::KeepOpen};
            {
                std::lock_guard lock(mutex_);
                if (held_)
                    return;
                if (const auto route = routes_.find(c.waiting.front()); route != routes_.end()) {
                    r = route->second;
                } else if (!replies_.empty()) {
                    r = replies_.front();
                    replies_.pop_front();
                }
            }
            c.waiting.pop_front();
            if (r.delay.count() > 0) {
                c.due = r;
                c.dueAt = Clock::now() + r.delay;
                return;
            }
            if (!deliver(fd, r))
                return;
        }
    };

    const auto accepted = [&](int fd) {
        Connection& c = open[fd];
        QByteArray greeting;
        {
            std::lock_guard lock(mutex_);
            c.index = connections_++;
            mostOpen_ = std::max(mostOpen_, static_cast<int>(open.size()));
            greeting = greeting_;
        }
        changed_.notify_all();
        if (!greeting.isEmpty())
            send(fd, greeting);
        if (!tls_)
            return;
        c.tls = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(c.tls, fd);
        if (SSL_accept(c.tls) != 1) {
            ERR_clear_error();
            closeConnection(fd);
        }
    };

    // What a connection has sent: empty when it closed.
    const auto receive = [&](int fd) {
        QByteArray got;
        char chunk[4096];
        Connection& c = open[fd];
        do {
            const int n = c.tls ? SSL_read(c.tls, chunk, sizeof chunk)
                                : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
            if (n <= 0)
                break;
            got.append(chunk, n);
        } while (c.tls && SSL_pending(c.tls) > 0);
        return got;
    };

    while (true) {
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        auto wait = std::chrono::milliseconds(1000);
        const Clock::time_point now = Clock::now();
        for (const auto& [fd, c] : open) {
            fds.push_back({fd, POLLIN, 0});
            if (c.due)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(c.dueAt - now, Clock::duration(0))));
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0)
            continue;
        if (fds[0].revents) {
            char wake = 0;
            if (::read(wakeFds_[0], &wake, 1) != 1 || wake == 'x')
                break;
            std::vector<int> waiting;
            for (const auto& [fd, c] : open)
                waiting.push_back(fd);
            for (const int fd : waiting)
                answer(fd);
            continue;
        }
        // Delayed replies that are due.
        std::vector<int> due;
        for (const auto& [fd, c] : open)
            if (c.due && c.dueAt <= Clock::now())
                due.push_back(fd);
        for (const int fd : due) {
            const Reply r = *open[fd].due;
            open[fd].due.reset();
            if (deliver(fd, r))
                answer(fd);
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                accepted(fd);
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            if (!fds[i].revents || !open.count(fd))
                continue;
            const QByteArray got = receive(fd);
            if (got.isEmpty()) {
                closeConnection(fd);
                continue;
            }
            Connection& c = open[fd];
            if (c.stalled)
                continue;
            c.buffer.append(got);
            qsizetype end;
            while ((end = c.buffer.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray request = c.buffer.left(end + 4);
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back({request, c.index});
                }
                c.buffer.remove(0, end + 4);
                c.waiting.push_back(targetOf(request));
                changed_.notify_all();
            }
            answer(fd);
        }
    }
    for (const auto& [fd, c] : open) {
        SSL_free(c.tls);
        ::close(fd);
    }
}

quint16 unusedPort()
{
    quint16 port = 0;
    const int fd = listenOnLoopback(port);
    if (fd < 0)
        throw std::runtime_error("listen on loopback");
    ::close(fd);
    return port;
}

} // namespace quarrix::test
