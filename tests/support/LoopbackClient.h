#pragma once
// A plain-socket client of a server on 127.0.0.1, for tests that speak its bytes themselves.

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace quarrix::test {

// A connected socket to 127.0.0.1:port, or -1.
inline int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// What the peer sends until it closes, waiting at most limit; closed tells whether it did.
inline std::string readUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (closed)
                *closed = true;
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    if (closed)
        *closed = false;
    return got;
}

// Sends first; once the answer holds at least `after` bytes, sends then; returns all that came
// until the server closed, or limit passed ("no connection" when none could be made).
inline std::string converse(std::uint16_t port, const std::string& first,
                            const std::string& then = {}, std::size_t after = 0,
                            std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return "no connection";
    std::string got;
    bool sent = then.empty();
    if (!sendAll(fd, first))
        got = "not sent";
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!sent && got.size() >= after)
            sent = sendAll(fd, then);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

} // namespace quarrix::test
