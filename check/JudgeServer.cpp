// The judge's one translation unit with Asio.
#include "check/JudgeServer.h"

#include "check/CheckError.h"
#include "check/ClientCaps.h"
#include "check/Coroutines.h"
#include "check/JudgeBusy.h"
#include "check/Listening.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <list>
#include <optional>
#include <thread>

namespace quarrix {

namespace {

// What a connection asks of the socket at once.
constexpr std::size_t kReadStep = 4096;
// A buffer larger than this is let go while its connection waits.
constexpr std::size_t kKeptBuffer = 2 * kReadStep;
// After a refusal: how long, and how much, the client's further bytes are read and dropped, so
// that the refusal reaches it before the close resets the connection.
constexpr std::chrono::seconds kLinger{1};
constexpr std::size_t kLingerBytes = 64 * 1024;
// Connections taken in one turn of the server's thread at most, when many are waiting.
constexpr int kAcceptBatch = 256;
// What the heads still coming may hold together beyond a read step each. One that would hold
// more waits, its bytes left with the system, until another's head is whole: a thousand slow
// readers of long heads would otherwise hold 64 KiB each at once.
constexpr std::size_t kHeadRoom = 32 * 1024 * 1024;

// One client's connection: its socket, its one timer (which closes the socket and so ends
// whatever waits on it), the address it comes from, and its place among the served.
struct Peer {
    Peer(tcp::socket s, std::uint32_t address)
        : socket(std::move(s)), deadline(socket.get_executor()), room(socket.get_executor()),
          from(address)
    {
    }
    // Closes the socket, and so ends whatever waits on it or for room.
    void end()
    {
        error_code ignored;
        socket.close(ignored);
        room.cancel();
    }
    tcp::socket socket;
    asio::steady_timer deadline;
    asio::steady_timer room; // waited on until there is room for more of a head
    std::uint32_t from;
    std::unique_ptr<ClientCaps::Place> place;
    bool asked = false; // a request of it has been answered
};

// A connection no place is left for is told why, in one try that never waits, with a body a
// checker tells from a proxy's failure (JudgeBusy): a busy judge is no verdict on a proxy.
void turnAway(tcp::socket& socket, std::uint32_t from, const JudgeKey* key)
{
    const std::string body = judgeBusyBody(asio::ip::address_v4(from).to_string(), key);
    const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) +
                               "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    error_code ec;
    socket.non_blocking(true, ec);
    if (!ec)
        socket.write_some(asio::buffer(answer), ec);
    // A request already come and left unread would make the close a reset, which may reach
    // the client before the refusal does: what is there is read and dropped first.
    if (!ec) {
        socket.shutdown(tcp::socket::shutdown_send, ec);
        std::array<char, 4096> dropped;
        for (int reads = 0; !ec && reads < 16; ++reads)
            socket.read_some(asio::buffer(dropped), ec);
    }
    socket.close(ec);
}

void arm(const std::shared_ptr<Peer>& p, std::chrono::milliseconds after)
{
    p->deadline.expires_after(after);
    p->deadline.async_wait([p](const error_code& ec) {
        if (!ec)
            p->end();
    });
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
        ec = listenAt(acceptor, tcp::endpoint(address, s.port));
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
        // The connections' coroutines, ended with the context, give their room back to no one.
        stopping = true;
    }

    Settings settings;
    std::optional<ssl::context> tls;
    std::uint16_t port = 0;
    ClientCaps caps{settings.maxConnections, settings.perClient}; // the server's thread's
    // Of heads still coming; the server's thread's, like those waiting for it.
    std::size_t headRoom = kHeadRoom;
    std::list<Peer*> waitingForRoom; // longest first
    bool stopping = false;
    // After the context: the connections it holds go first.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;

    // The room a request's head holds, given back when it is whole or its connection ends.
    struct HeldRoom {
        Impl& impl;
        std::size_t bytes = 0;
        ~HeldRoom() { impl.giveRoom(bytes); }
    };

    void giveRoom(std::size_t bytes)
    {
        headRoom += bytes;
        if (stopping || bytes == 0)
            return;
        std::size_t steps = headRoom / kReadStep;
        for (auto at = waitingForRoom.begin(); at != waitingForRoom.end() && steps > 0;
             ++at, --steps)
            (*at)->room.cancel();
    }

    // One more read step of a head, once there is room for it; false when the connection
    // ended meanwhile.
    Task<bool> takeRoom(const std::shared_ptr<Peer>& p, HeldRoom& held)
    {
        while (headRoom < kReadStep) {
            const auto at = waitingForRoom.insert(waitingForRoom.end(), p.get());
            p->room.expires_at(asio::steady_timer::time_point::max());
            co_await p->room.async_wait(asio::as_tuple(use));
            waitingForRoom.erase(at);
            if (!p->socket.is_open())
                co_return false;
        }
        headRoom -= kReadStep;
        held.bytes += kReadStep;
        co_return true;
    }

    template <typename Stream>
    Task<bool> serveRequests(Stream& stream, const std::shared_ptr<Peer>& p,
                             const std::string& remote, std::uint16_t remotePort)
    {
        std::string buffer;
        while (true) {
            std::string answer;
            bool closeAfter = false;
            {
                JudgeRequest request(remote, settings.limits,
                                     settings.key ? &*settings.key : nullptr, remotePort);
                HeldRoom held{*this};
                bool waiting = buffer.empty();
                if (waiting) {
                    p->place->idle(p->asked);
                    arm(p, settings.idleTimeout);
                } else {
                    p->place->heading(); // the next head, pipelined
                    arm(p, settings.requestDeadline);
                }
                while (true) {
                    if (!buffer.empty()) {
                        buffer.erase(0, request.read(buffer));
                        // Whole, its head may no longer be made to leave for a newcomer.
                        if (request.headRead() || request.done())
                            p->place->busy();
                        if (request.done())
                            break;
                    }
                    const std::size_t had = buffer.size();
                    if (had >= kReadStep && !co_await takeRoom(p, held))
                        co_return false;
                    buffer.resize(had + kReadStep);
                    auto [ec, got] = co_await stream.async_read_some(
                        asio::buffer(buffer.data() + had, kReadStep), asio::as_tuple(use));
                    buffer.resize(had + got);
                    if (ec)
                        co_return false;
                    if (waiting) {
                        waiting = false;
                        // A head under way: when every place is taken, it may give way to a
                        // newcomer of an address holding fewer.
                        p->place->heading();
                        arm(p, settings.requestDeadline);
                    }
                }
                answer = request.takeAnswer();
                closeAfter = request.closeAfter();
            }
            // While a client takes its time to read, it holds its answer and little else: the
            // request's parser is gone, and a buffer grown by a long head shrinks.
            if (buffer.capacity() > kKeptBuffer)
                buffer.shrink_to_fit();
            // Nothing more is read until the answer is sent: one answer queued at most.
            arm(p, settings.writeDeadline);
            auto [ec, sent] =
                co_await asio::async_write(stream, asio::buffer(answer), asio::as_tuple(use));
            if (ec)
                co_return false;
            p->asked = true;
            if (closeAfter)
                co_return true;
        }
    }

    // Reads and drops what the client still sends, for a moment, after the last answer.
    Task<void> linger(const std::shared_ptr<Peer>& p)
    {
        error_code ec;
        p->socket.shutdown(tcp::socket::shutdown_send, ec);
        arm(p, kLinger);
        std::array<char, kReadStep> dropped;
        for (std::size_t left = kLingerBytes; !ec && left > 0;) {
            const std::size_t got = co_await p->socket.async_read_some(
                asio::buffer(dropped), asio::redirect_error(use, ec));
            left -= std::min(left, got);
        }
    }

    Task<void> serve(std::shared_ptr<Peer> p)
    {
        error_code ec;
        const std::string remote = asio::ip::address_v4(p->from).to_string();
        error_code unknown; // then no port is echoed
        const std::uint16_t remotePort = p->socket.remote_endpoint(unknown).port();
        bool closing = false;
        if (tls) {
            ssl::stream<tcp::socket&> stream(p->socket, *tls);
            arm(p, settings.requestDeadline);
            co_await stream.async_handshake(ssl::stream_base::server,
                                            asio::redirect_error(use, ec));
            if (!ec)
                closing = co_await serveRequests(stream, p, remote, remotePort);
        } else {
            closing = co_await serveRequests(p->socket, p, remote, remotePort);
        }
        if (closing)
            co_await linger(p);
        p->place.reset();
        p->deadline.cancel();
        p->socket.close(ec);
        if (caps.burstOver())
            ::malloc_trim(0);
    }

    // A new connection given its place, or turned away.
    void take(tcp::socket socket)
    {
        error_code ec;
        const tcp::endpoint from = socket.remote_endpoint(ec);
        if (ec || !from.address().is_v4()) {
            socket.close(ec);
            return;
        }
        auto p = std::make_shared<Peer>(std::move(socket), from.address().to_v4().to_uint());
        // The place goes with the peer: the peer is there whenever it is made to leave.
        // One that never asked, made to leave for room in all, is told the judge is busy.
        p->place = caps.admit(p->from, [this, peer = p.get()] {
            if (peer->asked)
                peer->end();
            else
                turnAway(peer->socket, peer->from, settings.key ? &*settings.key : nullptr);
            peer->room.cancel();
        });
        if (p->place) {
            p->place->idle(false); // its wait for a head (a TLS handshake first) begins
            asio::co_spawn(io, serve(std::move(p)), asio::detached);
        } else
            turnAway(p->socket, p->from, settings.key ? &*settings.key : nullptr);
    }

    Task<void> acceptAll()
    {
        asio::steady_timer pause(io);
        error_code ec;
        // So that the connections already waiting are taken at once below, without waiting.
        acceptor.non_blocking(true, ec);
        while (true) {
            auto [failed, socket] = co_await acceptor.async_accept(asio::as_tuple(use));
            if (failed == asio::error::operation_aborted)
                co_return;
            if (failed) {
                // Out of descriptors, most likely: a moment for some to close.
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::as_tuple(use));
                continue;
            }
            take(std::move(socket));
            // The others already waiting, in the same turn: taken one a turn, while those
            // taken before keep the thread busy, a newcomer waited seconds behind them.
            for (int more = 0; more < kAcceptBatch; ++more) {
                tcp::socket next = acceptor.accept(ec);
                if (ec)
                    break;
                take(std::move(next));
            }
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
