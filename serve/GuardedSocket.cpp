#include "serve/GuardedSocket.h"

#include <boost/asio/write.hpp>

#include <array>

namespace quarrix {

void arm(const std::shared_ptr<Guarded>& g, std::chrono::milliseconds timeout,
         std::shared_ptr<Guarded> also)
{
    g->deadline.expires_after(timeout);
    // Holds the sockets: the wait may end after the connection has.
    g->deadline.async_wait([g, also](const error_code& ec) {
        // A wait already queued when the deadline was moved on is no expiry.
        if (ec || g->deadline.expiry() > std::chrono::steady_clock::now())
            return;
        g->expired = true;
        error_code ignored;
        g->socket.close(ignored);
        if (also)
            also->socket.close(ignored);
    });
}

Task<void> readMore(Guarded& g, std::string& in, const char* stage)
{
    std::array<char, 4096> chunk;
    const std::size_t n = co_await g.socket.async_read_some(asio::buffer(chunk), g.step());
    g.check(stage);
    in.append(chunk.data(), n);
}

Task<void> send(Guarded& g, const std::string& bytes, const char* stage)
{
    co_await asio::async_write(g.socket, asio::buffer(bytes), g.step());
    g.check(stage);
}

} // namespace quarrix
