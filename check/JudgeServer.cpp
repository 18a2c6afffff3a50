// The judge's one translation unit with Asio.
#include "check/JudgeServer.h"

#include "check/CheckError.h"
#include "check/Coroutines.h"
#include "http/HeaderTokens.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>

namespace quarrix {

namespace {

// A request's line and headers; a longer one is refused.
constexpr std::size_t kMaxHead = 64 * 1024;
// A request body is read and dropped; a longer one ends the connection.
constexpr std::size_t kMaxBody = 1024 * 1024;
// A connection without a request for this long is closed.
constexpr std::chrono::seconds kIdle{30};
// Connections served at once; one more is closed as soon as it is accepted, so that peers that
// open many and send nothing cannot take every descriptor.
constexpr int kMaxConnections = 1024;

struct Request {
    std::string echo;
    std::size_t bodyBytes = 0;
    bool close = false;
    bool connect = false;
};

// Reads a request's head (its line and headers, up to the blank line) and writes the echo.
Request readRequest(std::string_view head, const std::string& remoteAddress)
{
    Request r;
    std::string cgi;
    bool first = true;
    bool http10 = false;
    bool keepAlive = false;
    while (!head.empty()) {
        std::size_t end = head.find("\r\n");
        end = end == std::string_view::npos ? head.size() : end;
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(std::min(end + 2, head.size()));
        if (line.empty())
            continue;
        r.echo.append(line).append("\n");
        if (first) {
            first = false;
            r.connect = line.substr(0, 8) == "CONNECT ";
            http10 = line.size() >= 8 && line.substr(line.size() - 8) == "HTTP/1.0";
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        cgi += "HTTP_";
        for (const char c : name)
            cgi += c == '-' ? '_' : (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        cgi.append(" = ").append(value).append("\n");
        if (sameToken(name, "Connection")) {
            r.close = r.close || hasToken(value, "close");
            keepAlive = keepAlive || hasToken(value, "keep-alive");
        } else if (sameToken(name, "Content-Length")) {
            std::from_chars(value.data(), value.data() + value.size(), r.bodyBytes);
        }
    }
    // HTTP/1.0 closes after each answer unless the client offers to keep it open.
    r.close = r.close || (http10 && !keepAlive);
    r.echo += "\n" + cgi + "REMOTE_ADDR = " + remoteAddress + "\n";
    return r;
}

std::string answer(const Request& r)
{
    if (r.connect)
        return "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: "
           "no-store\r\nContent-Length: " +
           std::to_string(r.echo.size()) + "\r\n" + (r.close ? "Connection: close\r\n" : "") +
           "\r\n" + r.echo;
}

// One client's socket and its idle timer, which closes the socket and so ends the wait.
struct Peer {
    explicit Peer(tcp::socket s) : socket(std::move(s)), idle(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer idle;
};

void awaitRequest(const std::shared_ptr<Peer>& p)
{
    p->idle.expires_after(kIdle);
    p->idle.async_wait([p](const error_code& ec) {
        if (ec)
            return;
        error_code ignored;
        p->socket.close(ignored);
    });
}

template <typename Stream>
Task<void> serveRequests(Stream& stream, const std::shared_ptr<Peer>& p, std::string remote)
{
    std::string buffer;
    while (true) {
        awaitRequest(p);
        error_code ec;
        const std::size_t headBytes =
            co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, kMaxHead),
                                            "\r\n\r\n", asio::redirect_error(use, ec));
        if (ec == asio::error::not_found) {
            static constexpr std::string_view kTooLong =
                "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n";
            co_await asio::async_write(stream, asio::buffer(kTooLong),
                                       asio::redirect_error(use, ec));
            co_return;
        }
        if (ec)
            co_return;
        const Request request = readRequest(std::string_view(buffer).substr(0, headBytes), remote);
        buffer.erase(0, headBytes);
        if (request.bodyBytes > kMaxBody)
            co_return;
        // The body is dropped: what has come with the head, then the rest.
        const std::size_t early = std::min(buffer.size(), request.bodyBytes);
        buffer.erase(0, early);
        // Through a small buffer: a peer that announces a large body costs no memory.
        std::array<char, 4096> sink;
        for (std::size_t left = request.bodyBytes - early; left > 0;) {
            const std::size_t got = co_await asio::async_read(
                stream, asio::buffer(sink.data(), std::min(left, sink.size())),
                asio::redirect_error(use, ec));
            if (ec)
                co_return;
            left -= got;
        }
        const std::string reply = answer(request);
        co_await asio::async_write(stream, asio::buffer(reply), asio::redirect_error(use, ec));
        if (ec || request.close || request.connect)
            co_return;
    }
}

} // namespace

struct JudgeServer::Impl {
    explicit Impl(const Settings& s) : settings(s)
    {
        if (!s.certificateFile.empty() && !s.keyFile.empty()) {
            tls.emplace(ssl::context::tls_server);
            error_code ec;
            tls->use_certificate_chain_file(s.certificateFile, ec);
            if (!ec)
                tls->use_private_key_file(s.keyFile, ssl::context::pem, ec);
            if (ec)
                throw CheckError("the judge's certificate: " + ec.message());
        }
        const std::string where = s.address + ':' + std::to_string(s.port);
        error_code ec;
        const asio::ip::address_v4 address = asio::ip::make_address_v4(s.address, ec);
        if (ec)
            throw CheckError("listen " + where + ": not an IPv4 address");
        const tcp::endpoint endpoint(address, s.port);
        acceptor.open(tcp::v4(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw CheckError("listen " + where + ": " + ec.message());
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, acceptAll(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl()
    {
        io.stop();
        thread.join();
    }

    Settings settings;
    std::optional<ssl::context> tls;
    std::uint16_t port = 0;
    int connections = 0; // served now; only the server's thread counts them
    // After the context: the connections it holds go first.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    Task<void> serve(tcp::socket socket)
    {
        error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec)
            co_return;
        ++connections;
        auto p = std::make_shared<Peer>(std::move(socket));
        const std::string remote = peer.address().to_string();
        if (tls) {
            ssl::stream<tcp::socket&> stream(p->socket, *tls);
            awaitRequest(p);
            co_await stream.async_handshake(ssl::stream_base::server,
                                            asio::redirect_error(use, ec));
            if (!ec)
                co_await serveRequests(stream, p, remote);
        } else {
            co_await serveRequests(p->socket, p, remote);
        }
        p->idle.cancel();
        p->socket.shutdown(tcp::socket::shutdown_send, ec);
        p->socket.close(ec);
        --connections;
    }

    Task<void> acceptAll()
    {
        asio::steady_timer pause(io);
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use));
            if (ec == asio::error::operation_aborted)
                co_return;
            if (ec) {
                // Out of descriptors, most likely: a moment for some to close.
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::as_tuple(use));
                continue;
            }
            if (connections >= kMaxConnections) {
                socket.close(ec);
                continue;
            }
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

JudgeServer::JudgeServer(const Settings& settings) : d_(std::make_unique<Impl>(settings)) {}

JudgeServer::~JudgeServer() = default;

std::uint16_t JudgeServer::port() const
{
    return d_->port;
}

std::string JudgeServer::url() const
{
    return (d_->tls ? "https://" : "http://") + d_->settings.address + ':' +
           std::to_string(d_->port) + '/';
}

} // namespace quarrix
