// The only translation unit of the checker that sees Asio.
#include "check/ProxyChecker.h"

#include "base/Failure.h"
#include "check/CheckError.h"
#include "check/Coroutines.h"
#include "check/ProxyHandshake.h"
#include "check/TunnelReply.h"
#include "http/ResponseParser.h"
#include "http/TlsSetup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <random>

namespace quarrix {

namespace {

using Clock = std::chrono::steady_clock;

// A judge's answer is a few hundred bytes; a proxy's page of its own may be larger, and is no
// use beyond this.
constexpr ResponseLimits kAnswerLimits{16384, 256, qsizetype{64} << 10};
constexpr std::size_t kReadChunk = 4096;

// One attempt's connection and its deadline. The deadline closes the socket, which ends
// whatever step waits on it; the step then reads as timed out.
struct Connection {
    explicit Connection(const asio::any_io_executor& executor)
        : socket(executor), deadline(executor)
    {
    }
    tcp::socket socket;
    asio::steady_timer deadline;
    const char* stage = "connect";
    bool expired = false;
    error_code error; // of the step that has just ended

    // What every step of the attempt awaits with: its error is kept, not thrown.
    auto step() { return asio::redirect_error(use, error); }
    // After a step: its failure, named by the stage.
    void check() const
    {
        if (error)
            throw Failure(stage, error == asio::error::eof ? "connection closed" : error.message());
    }
};

void arm(const std::shared_ptr<Connection>& c, std::chrono::milliseconds timeout)
{
    c->deadline.expires_after(timeout);
    // Holds the connection: the wait may end after the attempt has.
    c->deadline.async_wait([c](const error_code& ec) {
        if (ec)
            return;
        c->expired = true;
        error_code ignored;
        c->socket.close(ignored);
    });
}

// Why an attempt failed, in one form whatever step failed: a failure that names no stage (the
// reading of an answer) happened at the connection's; after the deadline every step reads as
// timed out.
std::string failureOf(const Connection& c, const Failure& failure)
{
    if (c.expired)
        return Failure(c.stage, "timed out").what();
    if (failure.stage().empty())
        return Failure(c.stage, failure.reason()).what();
    return failure.what();
}

std::optional<asio::ip::address_v4> ipv4Literal(const std::string& host)
{
    error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(host, ec);
    if (ec)
        return std::nullopt;
    return address;
}

// Sends the request and reads the answer until its end or the close.
template <typename Stream>
Task<ResponseParser> exchange(Stream& stream, Connection& c, const std::string& request)
{
    c.stage = "write";
    co_await asio::async_write(stream, asio::buffer(request), c.step());
    c.check();
    c.stage = "read";
    ResponseParser answer(kAnswerLimits);
    std::array<char, kReadChunk> chunk;
    while (!answer.done()) {
        const std::size_t got = co_await stream.async_read_some(asio::buffer(chunk), c.step());
        // Many servers close a TLS connection without saying so first: a close all the same.
        if (c.error == asio::error::eof || c.error == ssl::error::stream_truncated) {
            answer.finishOnClose();
            break;
        }
        c.check();
        answer.feed(std::string_view(chunk.data(), got));
    }
    co_return answer;
}

// Reads the proxy's reply to CONNECT up to the end of its header; a 2xx opens the tunnel. Its
// failures name no stage: failureOf gives them the connection's, CONNECT.
Task<void> readTunnelReply(Connection& c)
{
    TunnelReply reply(kAnswerLimits);
    std::array<char, kReadChunk> chunk;
    bool open = false;
    while (!open) {
        const std::size_t got = co_await c.socket.async_read_some(asio::buffer(chunk), c.step());
        c.check();
        open = reply.feed(std::string_view(chunk.data(), got));
    }
}

std::string newToken(std::mt19937_64& random)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int part = 0; part < 2; ++part) {
        std::uint64_t bits = random();
        for (int i = 0; i < 16; ++i, bits >>= 4)
            token += kHex[bits & 0xF];
    }
    return token;
}

} // namespace

struct ProxyChecker::Impl {
    explicit Impl(CheckSettings s) : settings(std::move(s)), random(std::random_device{}())
    {
        if (settings.judge.tls)
            tlsContext.emplace(newTlsClientContext(settings.insecure));
    }

    CheckSettings settings;
    std::optional<ssl::context> tlsContext;
    std::mt19937_64 random;
    std::optional<tcp::endpoint> judgeEndpoint;
    std::atomic<bool> stopped = false;

    // Of the run in progress.
    const std::vector<ProxyAddress>* finds = nullptr;
    std::string own;
    CheckObserver* observer = nullptr;
    std::size_t next = 0; // the next attempt to start
    std::size_t total = 0;

    // Last, so that it goes first: the attempts it still holds refer to the members above.
    asio::io_context io;

    Task<tcp::endpoint> judgeAddress()
    {
        if (!judgeEndpoint) {
            const JudgeUrl& judge = settings.judge;
            if (const std::optional<asio::ip::address_v4> literal = ipv4Literal(judge.host)) {
                judgeEndpoint.emplace(*literal, judge.port);
            } else {
                tcp::resolver resolver(io);
                error_code ec;
                const auto results = co_await resolver.async_resolve(tcp::v4(), judge.host,
                                                                     std::to_string(judge.port),
                                                                     asio::redirect_error(use, ec));
                if (ec || results.empty())
                    throw CheckError("resolve " + judge.host,
                                     ec ? ec.message() : "no IPv4 address");
                judgeEndpoint = results.begin()->endpoint();
            }
        }
        co_return *judgeEndpoint;
    }

    Task<void> socks4(Connection& c)
    {
        c.stage = "socks4";
        const tcp::endpoint judge = co_await judgeAddress();
        co_await asio::async_write(
            c.socket, asio::buffer(socks4Request(judge.address().to_v4().to_uint(), judge.port())),
            c.step());
        c.check();
        std::array<unsigned char, kSocks4ReplySize> reply;
        co_await asio::async_read(c.socket, asio::buffer(reply), c.step());
        c.check();
        checkSocks4Reply(reply.data());
    }

    Task<void> socks5(Connection& c)
    {
        c.stage = "socks5";
        co_await asio::async_write(c.socket, asio::buffer(socks5Greeting()), c.step());
        c.check();
        std::array<unsigned char, 256 + 2> reply;
        co_await asio::async_read(c.socket, asio::buffer(reply.data(), kSocks5ChoiceSize),
                                  c.step());
        c.check();
        checkSocks5Choice(reply.data());
        co_await asio::async_write(c.socket, asio::buffer(socks5Request(settings.judge)), c.step());
        c.check();
        co_await asio::async_read(c.socket, asio::buffer(reply.data(), kSocks5ReplyFront),
                                  c.step());
        c.check();
        std::size_t rest = socks5ReplyRest(reply.data());
        if (rest == 0) {
            co_await asio::async_read(c.socket, asio::buffer(reply.data(), 1), c.step());
            c.check();
            rest = std::size_t{reply[0]} + 2;
        }
        co_await asio::async_read(c.socket, asio::buffer(reply.data(), rest), c.step());
        c.check();
    }

    Task<void> tunnel(Connection& c)
    {
        c.stage = "CONNECT";
        co_await asio::async_write(c.socket, asio::buffer(connectRequest(settings.judge)),
                                   c.step());
        c.check();
        co_await readTunnelReply(c);
    }

    // Over TLS to the judge, its certificate checked unless insecure.
    Task<ResponseParser> exchangeOverTls(Connection& c, const std::string& request)
    {
        ssl::stream<tcp::socket&> tls(c.socket, *tlsContext);
        expectTlsPeer(tls.native_handle(), settings.judge.host);
        c.stage = "handshake";
        co_await tls.async_handshake(ssl::stream_base::client, c.step());
        if (c.error && !c.expired && !settings.insecure)
            if (const std::string why = certificateRefusal(tls.native_handle()); !why.empty())
                throw Failure(kCertificateRefused, why);
        c.check();
        co_return co_await exchange(tls, c, request);
    }

    // Connects to `to` (a find, or the judge itself without a protocol), opens the way to the
    // judge with the protocol and asks it, with the token in the request.
    Task<ResponseParser> askJudge(Connection& c, tcp::endpoint to, std::optional<Protocol> via,
                                  const std::string& token)
    {
        c.stage = "connect";
        co_await c.socket.async_connect(to, c.step());
        c.check();
        bool absoluteForm = false;
        if (via) {
            switch (*via) {
            case Protocol::Http:
                absoluteForm = true;
                break;
            case Protocol::Https:
                co_await tunnel(c);
                break;
            case Protocol::Socks4:
                co_await socks4(c);
                break;
            case Protocol::Socks5:
                co_await socks5(c);
                break;
            }
        }
        const std::string request = judgeRequest(settings.judge, token, absoluteForm);
        // Through an HTTP proxy the proxy speaks to the judge, in the judge's scheme.
        if (settings.judge.tls && !absoluteForm)
            co_return co_await exchangeOverTls(c, request);
        co_return co_await exchange(c.socket, c, request);
    }

    Task<std::string> askDirectly()
    {
        const tcp::endpoint judge = co_await judgeAddress();
        auto c = std::make_shared<Connection>(io.get_executor());
        arm(c, settings.timeout);
        const std::string token = newToken(random);
        std::optional<ResponseParser> answer;
        std::string reason;
        try {
            answer = co_await askJudge(*c, judge, std::nullopt, token);
        } catch (const Failure& f) {
            reason = failureOf(*c, f);
        }
        c->deadline.cancel();
        if (!answer)
            throw CheckError(reason);
        if (answer->status() != 200)
            throw CheckError("status " + std::to_string(answer->status()));
        const std::string_view body(answer->body().constData(),
                                    static_cast<std::size_t>(answer->body().size()));
        if (body.find(token) == std::string_view::npos)
            throw CheckError("its answer does not echo the request");
        const std::optional<std::string> address = JudgeEcho(body).remoteAddress();
        if (!address)
            throw CheckError("its answer has no REMOTE_ADDR");
        co_return *address;
    }

    Task<CheckAttempt> attempt(std::size_t find, Protocol protocol)
    {
        CheckAttempt result;
        result.find = find;
        result.protocol = protocol;
        const ProxyAddress& proxy = (*finds)[find];
        auto c = std::make_shared<Connection>(io.get_executor());
        const Clock::time_point started = Clock::now();
        arm(c, settings.timeout);
        const std::string token = newToken(random);
        try {
            const ResponseParser answer = co_await askJudge(
                *c, tcp::endpoint(asio::ip::address_v4(proxy.ip), proxy.port), protocol, token);
            const std::string_view body(answer.body().constData(),
                                        static_cast<std::size_t>(answer.body().size()));
            if (answer.status() != 200) {
                result.reason = "status " + std::to_string(answer.status());
            } else if (body.find(token) == std::string_view::npos) {
                // A page of the proxy's own, or someone else's: the request never got through.
                result.reason = "not the judge's answer";
            } else {
                result.live = true;
                result.anonymity = JudgeEcho(body).anonymity(own);
            }
        } catch (const Failure& f) {
            result.reason = failureOf(*c, f);
        }
        c->deadline.cancel();
        result.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        co_return result;
    }

    // Takes the next attempt until there is none; as many of these run as attempts may be at
    // once.
    Task<void> worker()
    {
        const std::vector<Protocol>& protocols = settings.protocols;
        while (next < total && !stopped) {
            const std::size_t at = next++;
            const CheckAttempt done =
                co_await attempt(at / protocols.size(), protocols[at % protocols.size()]);
            if (stopped)
                co_return;
            observer->attemptDone(done);
        }
    }

    Task<void> start(int workers)
    {
        // SOCKS4 names the judge by its address: known before the first attempt.
        co_await judgeAddress();
        for (int w = 0; w < workers; ++w)
            asio::co_spawn(io, worker(), asio::detached);
    }

    // Runs the loop until its work is done or stop() ends it. False after a stop.
    bool runLoop()
    {
        // A stop between the check and the run still ends it: restart() comes first.
        io.restart();
        if (stopped)
            return false;
        io.run();
        return !stopped;
    }
};

ProxyChecker::ProxyChecker(CheckSettings settings) : d_(std::make_unique<Impl>(std::move(settings)))
{
}

ProxyChecker::~ProxyChecker() = default;

std::string ProxyChecker::ownAddress()
{
    std::optional<std::string> address;
    std::exception_ptr failed;
    asio::co_spawn(d_->io, d_->askDirectly(), [&](std::exception_ptr e, std::string a) {
        failed = e;
        if (!e)
            address = std::move(a);
    });
    if (!d_->runLoop())
        throw CheckError("stopped");
    if (failed)
        std::rethrow_exception(failed);
    return *address;
}

bool ProxyChecker::run(const std::vector<ProxyAddress>& finds, const std::string& ownAddress,
                       CheckObserver& observer)
{
    Impl& d = *d_;
    d.finds = &finds;
    d.own = ownAddress;
    d.observer = &observer;
    d.next = 0;
    d.total = finds.size() * d.settings.protocols.size();
    const auto workers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, d.settings.jobs)), d.total));
    std::exception_ptr failed;
    asio::co_spawn(d.io, d.start(workers), [&](std::exception_ptr e) { failed = e; });
    const bool completed = d.runLoop();
    if (failed)
        std::rethrow_exception(failed);
    return completed;
}

void ProxyChecker::stop()
{
    d_->stopped = true;
    d_->io.stop();
}

} // namespace quarrix
