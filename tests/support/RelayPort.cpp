#include "tests/support/RelayPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quarrix::test {

namespace {

// How often the threads look at whether the relay is ending.
constexpr int kPollMs = 50;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
}

} // namespace

RelayPort::RelayPort(quint16 to, Gate gate) : to_(to), gate_(std::move(gate))
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback(0);
    socklen_t size = sizeof at;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        ::close(listen_);
        throw std::runtime_error("relay: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(at.sin_port);
    accepting_ = std::thread([this] { acceptAll(); });
}

RelayPort::~RelayPort()
{
    ending_ = true;
    accepting_.join();
    for (std::thread& t : relays_)
        t.join();
    ::close(listen_);
}

QByteArray RelayPort::address() const
{
    return "127.0.0.1:" + QByteArray::number(port_);
}

void RelayPort::acceptAll()
{
    for (int n = 0; !ending_;) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::optional<std::string> instead = !open_
                                                       ? std::optional<std::string>(std::string())
                                                   : gate_ ? gate_(n)
                                                           : std::nullopt;
        ++n;
        if (instead) {
            ++turnedAway_;
            if (!instead->empty())
                (void)!::write(client, instead->data(), instead->size());
            ::close(client);
            continue;
        }
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void RelayPort::relay(int client)
{
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(to_);
    if (::connect(up, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        char buffer[16384];
        bool going = true;
        while (going && !ending_) {
            pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(p, 2, kPollMs) <= 0)
                continue;
            for (int i = 0; i < 2 && going; ++i) {
                if (!p[i].revents)
                    continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                going = n > 0 && ::write(p[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
            }
        }
    }
    ::close(up);
    ::close(client);
}

} // namespace quarrix::test
