#include "ScriptedServer.h"

#include "Loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

namespace quarrix::test {

ScriptedServer::ScriptedServer()
{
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
}

QString ScriptedServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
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
    struct Connection {
        int index = 0;
        QByteArray buffer;
        int unanswered = 0;
        bool stalled = false;
    };
    std::map<int, Connection> open;

    const auto closeConnection = [&](int fd) {
        ::close(fd);
        open.erase(fd);
        {
            std::lock_guard lock(mutex_);
            ++closed_;
        }
        changed_.notify_all();
    };

    // Answers the requests of a connection that wait for a reply, unless replies are held.
    const auto answer = [&](int fd) {
        Connection& c = open[fd];
        while (c.unanswered > 0 && !c.stalled) {
            Reply r{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Then::KeepOpen};
            {
                std::lock_guard lock(mutex_);
                if (held_)
                    return;
                if (!replies_.empty()) {
                    r = replies_.front();
                    replies_.pop_front();
                }
            }
            --c.unanswered;
            // A client that went away sees that on its side.
            sendAll(fd, std::string_view(r.bytes.constData(),
                                         static_cast<std::size_t>(r.bytes.size())));
            if (r.then == Then::Reset) {
                // No linger time: close sends RST, as a server that aborts does.
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            if (r.then == Then::Close || r.then == Then::Reset) {
                closeConnection(fd);
                return;
            }
            if (r.then == Then::Stall)
                c.stalled = true;
            if (r.then == Then::Hold) {
                std::lock_guard lock(mutex_);
                held_ = true;
            }
        }
    };

    while (true) {
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& [fd, c] : open)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0)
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
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                open[fd].index = connections_++;
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            Connection& c = open[fd];
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closeConnection(fd);
                continue;
            }
            if (c.stalled)
                continue;
            c.buffer.append(chunk, n);
            qsizetype end;
            while ((end = c.buffer.indexOf("\r\n\r\n")) >= 0) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back({c.buffer.left(end + 4), c.index});
                }
                c.buffer.remove(0, end + 4);
                ++c.unanswered;
                changed_.notify_all();
            }
            answer(fd);
        }
    }
    for (const auto& [fd, c] : open)
        ::close(fd);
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
