// The only translation unit of the checker that sees Asio.
#include "check/ProxyChecker.h"

#include "base/Failure.h"
#include "check/CheckError.h"
#include "check/Coroutines.h"
#include "check/JudgeBusy.h"
#include "check/ProxyHandshake.h"
#include "check/TunnelReply.h"
#include "http/ResponseParser.h"
#include "http/TlsSetup.h"

#include <boost/asio/co_spawn.hpp>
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

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <openssl/rand.h>
#include <optional>

namespace quarrix {

namespace {

using Clock = std::chrono::steady_clock;

// A judge's answer is a few hundred bytes; a proxy's page of its own may be larger, and is no
// use beyond this.
constexpr ResponseLimits kAnswerLimits{16384, 256, qsizetype{64} << 10};
constexpr std::size_t kReadChunk = 4096;
// A judge that turns a request away for its own caps is asked again after a pause that
// doubles each time; past the last, the attempt has no verdict.
constexpr int kBusyRetries = 5;
constexpr std::chrono::milliseconds kFirstBusyPause{100};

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
    bool connected = false;
    std::uint16_t localPort = 0; // of the connection, once connected
    // The protocol the find answered in, once a reply says: a probe's verdict on what the
    // find speaks, whether or not the check passes.
    std::optional<Protocol> spoke;
    error_code error; // of the step that has just ended

    // The first bytes of a reply: an HTTP status line says the find speaks HTTP.
    void heard(std::string_view bytes)
    {
        if (!spoke && bytes.substr(0, 5) == "HTTP/")
            spoke = Protocol::Http;
    }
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
        c.heard(std::string_view(chunk.data(), got));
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
        c.heard(std::string_view(chunk.data(), got));
        open = reply.feed(std::string_view(chunk.data(), got));
    }
}

// 128 bits from the system's source: a proxy that sees some tokens learns nothing of the next.
std::string newToken()
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<unsigned char, 16> bits{};
    if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1)
        throw CheckError("token", "the system gives no random bytes");
    std::string token;
    for (const unsigned char b : bits) {
        token += kHex[b >> 4];
        token += kHex[b & 0xF];
    }
    return token;
}

// The address of a judge's REMOTE_ADDR line, when it is one: what else a line says goes to no
// output.
std::string exitAddress(const std::optional<std::string>& seen)
{
    if (!seen)
        return {};
    error_code ec;
    asio::ip::make_address(*seen, ec);
    return ec ? std::string() : *seen;
}

} // namespace

struct ProxyChecker::Impl {
    explicit Impl(CheckSettings s) : settings(std::move(s))
    {
        if (settings.judge.tls)
            tlsContext.emplace(newTlsClientContext(settings.insecure));
        if (settings.key && settings.integrity)
            page = settings.key->page();
    }

    CheckSettings settings;
    std::optional<ssl::context> tlsContext;
    std::optional<tcp::endpoint> judgeEndpoint;
    std::vector<tcp::endpoint> judgeEndpoints; // every address the judge's URL resolved to
    std::atomic<bool> stopped = false;
    // What ended a worker other than its work running out (an observer's failure): the run
    // ends with it.
    std::exception_ptr failure;
    // The lines of the judge's own that its direct answer showed: what an answer must hold
    // without a key.
    std::vector<std::string> judgeOwnNames;
    std::string page; // the key's, with integrity

    // Of the run in progress.
    const std::vector<ProxyAddress>* finds = nullptr;
    const CredentialsByFind* credentials = nullptr;
    std::string own;
    CheckObserver* observer = nullptr;
    const std::vector<CheckJob>* jobs = nullptr; // none: every find with every protocol
    std::size_t next = 0; // the next job to start: an attempt, or a find to detect
    std::size_t total = 0;

    bool runAll(const std::vector<ProxyAddress>& findList, const CredentialsByFind& logins,
                const std::string& ownAddress, CheckObserver& checkObserver);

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
                for (const auto& r : results)
                    judgeEndpoints.push_back(r.endpoint());
            }
            if (judgeEndpoints.empty())
                judgeEndpoints.push_back(*judgeEndpoint);
        }
        co_return *judgeEndpoint;
    }

    // A find at an address the judge's URL resolved to, on the judge's port, is the judge.
    bool isJudge(const ProxyAddress& proxy) const
    {
        const tcp::endpoint at = endpointOf(proxy);
        return std::find(judgeEndpoints.begin(), judgeEndpoints.end(), at) != judgeEndpoints.end();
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
        if (reply[0] == 0)
            c.spoke = Protocol::Socks4;
        checkSocks4Reply(reply.data());
    }

    Task<void> socks5(Connection& c, const ProxyCredentials* login)
    {
        c.stage = "socks5";
        co_await asio::async_write(c.socket, asio::buffer(socks5Greeting(login != nullptr)),
                                   c.step());
        c.check();
        std::array<unsigned char, 256 + 2> reply;
        co_await asio::async_read(c.socket, asio::buffer(reply.data(), kSocks5ChoiceSize),
                                  c.step());
        c.check();
        if (reply[0] == 5)
            c.spoke = Protocol::Socks5;
        if (checkSocks5Choice(reply.data(), login != nullptr) == 2) {
            co_await asio::async_write(c.socket, asio::buffer(socks5Login(*login)), c.step());
            c.check();
            co_await asio::async_read(c.socket, asio::buffer(reply.data(), kSocks5LoginReplySize),
                                      c.step());
            c.check();
            checkSocks5LoginReply(reply.data());
        }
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

    Task<void> tunnel(Connection& c, const ProxyCredentials* login)
    {
        c.stage = "CONNECT";
        co_await asio::async_write(c.socket, asio::buffer(connectRequest(settings.judge, login)),
                                   c.step());
        c.check();
        try {
            co_await readTunnelReply(c);
        } catch (const Failure& f) {
            if (f.reason() != "status 407")
                throw;
            throw Failure(c.stage, login ? kCredentialsRefused : kNeedsCredentials);
        }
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

    // What a request through a find is to be.
    struct Ask {
        std::optional<Protocol> via; // none: to the judge directly
        std::string token;
        const ProxyCredentials* login = nullptr;
        std::string_view target; // empty: the judge's own, with the token
    };

    // Connects to `to` (a find, or the judge itself without a protocol), opens the way to the
    // judge with the protocol and asks it. ask is a named object of the caller's: GCC 12 may
    // destroy a coroutine's by-value argument made from a temporary twice.
    Task<ResponseParser> askJudge(Connection& c, tcp::endpoint to, const Ask& ask)
    {
        c.stage = "connect";
        co_await c.socket.async_connect(to, c.step());
        c.check();
        c.connected = true;
        error_code ignored;
        c.localPort = c.socket.local_endpoint(ignored).port();
        bool absoluteForm = false;
        if (ask.via) {
            switch (*ask.via) {
            case Protocol::Http:
                absoluteForm = true;
                break;
            case Protocol::Https:
                co_await tunnel(c, ask.login);
                break;
            case Protocol::Socks4:
                co_await socks4(c);
                break;
            case Protocol::Socks5:
                co_await socks5(c, ask.login);
                break;
            }
        }
        const std::string request =
            judgeRequest(settings.judge, ask.token, absoluteForm, ask.login, ask.target);
        // Through an HTTP proxy the proxy speaks to the judge, in the judge's scheme.
        if (settings.judge.tls && !absoluteForm)
            co_return co_await exchangeOverTls(c, request);
        co_return co_await exchange(c.socket, c, request);
    }

    // Why an answer to token is not the judge's, or nothing when it is.
    std::string refusalOf(const ResponseParser& answer, const std::string& token,
                          const JudgeEcho& echo, bool login) const
    {
        if (answer.status() == 407)
            return login ? kCredentialsRefused : kNeedsCredentials;
        if (answer.status() != 200)
            return "status " + std::to_string(answer.status());
        const std::string_view body(answer.body().constData(),
                                    static_cast<std::size_t>(answer.body().size()));
        // A page of the proxy's own, someone else's, or an answer kept from before: the
        // request never got through.
        if (body.find(token) == std::string_view::npos)
            return "not the judge's answer";
        // Every byte of the echo is signed: what a proxy adds, drops or changes shows.
        if (settings.key) {
            const std::optional<std::string> address = echo.remoteAddress();
            if (!address || !settings.key->signs(token, *address, body))
                return "unsigned answer";
            return {};
        }
        // What reflects the request holds the token too, but not what only the judge adds.
        for (const std::string& name : judgeOwnNames)
            if (!echo.ownField(name))
                return "not the judge's answer";
        return {};
    }

    // Whether the judge itself turned the request away for its caps: no word on the find.
    bool turnedAway(const ResponseParser& answer) const
    {
        if (answer.status() != 503)
            return false;
        const std::string_view body(answer.body().constData(),
                                    static_cast<std::size_t>(answer.body().size()));
        return isJudgeBusy(body, settings.key ? &*settings.key : nullptr);
    }

    Task<void> pause(std::chrono::milliseconds length)
    {
        asio::steady_timer timer(io);
        timer.expires_after(length);
        error_code ignored;
        co_await timer.async_wait(asio::redirect_error(use, ignored));
    }

    Task<std::string> askDirectly()
    {
        const tcp::endpoint judge = co_await judgeAddress();
        const std::string token = newToken();
        std::optional<ResponseParser> answer;
        std::chrono::milliseconds wait = kFirstBusyPause;
        for (int n = 0;; ++n) {
            auto c = std::make_shared<Connection>(io.get_executor());
            arm(c, settings.timeout);
            std::string reason;
            try {
                const Ask ask{std::nullopt, token, nullptr, {}};
                answer = co_await askJudge(*c, judge, ask);
            } catch (const Failure& f) {
                reason = failureOf(*c, f);
            }
            c->deadline.cancel();
            if (!answer)
                throw CheckError(reason);
            if (!turnedAway(*answer) || stopped)
                break;
            if (n == kBusyRetries)
                throw CheckError(std::string(kJudgeBusy) + ": it turned away " +
                                 std::to_string(n + 1) + " asks in a row");
            answer.reset();
            co_await pause(wait);
            wait *= 2;
        }
        if (answer->status() != 200)
            throw CheckError("status " + std::to_string(answer->status()));
        const std::string_view body(answer->body().constData(),
                                    static_cast<std::size_t>(answer->body().size()));
        if (body.find(token) == std::string_view::npos)
            throw CheckError("its answer does not echo the request");
        const JudgeEcho echo(body);
        const std::optional<std::string> address = echo.remoteAddress();
        if (!address)
            throw CheckError("its answer has no REMOTE_ADDR");
        if (settings.key && !settings.key->signs(token, *address, body))
            throw CheckError("its answer is not signed with this key");
        judgeOwnNames = echo.ownNames();
        if (!page.empty()) {
            std::string reason;
            const std::optional<std::string> copy =
                co_await fetchPage(judge, std::nullopt, nullptr, reason);
            if (!copy)
                throw CheckError("/page", reason);
            if (*copy != page)
                throw CheckError("/page", "not the page of this key: --integrity needs the "
                                          "judge of --judge-server and its key");
        }
        co_return *address;
    }

    // The judge's page through a find (or directly): its body when it came with status 200,
    // none when it did not come (why, in reason).
    Task<std::optional<std::string>> fetchPage(tcp::endpoint to, std::optional<Protocol> via,
                                               const ProxyCredentials* login, std::string& reason)
    {
        std::chrono::milliseconds wait = kFirstBusyPause;
        for (int n = 0;; ++n) {
            auto c = std::make_shared<Connection>(io.get_executor());
            arm(c, settings.timeout);
            std::optional<std::string> copy;
            bool busy = false;
            try {
                const Ask ask{via, {}, login, "/page"};
                const ResponseParser answer = co_await askJudge(*c, to, ask);
                busy = turnedAway(answer);
                if (busy)
                    throw Failure(std::string(kJudgeBusy));
                if (answer.status() != 200)
                    throw Failure("status " + std::to_string(answer.status()));
                copy.emplace(answer.body().constData(),
                             static_cast<std::size_t>(answer.body().size()));
            } catch (const Failure& f) {
                reason = failureOf(*c, f);
            }
            c->deadline.cancel();
            if (!busy || n == kBusyRetries || stopped)
                co_return copy;
            co_await pause(wait);
            wait *= 2;
        }
    }

    // One request through a find, on a connection of its own.
    struct Try {
        CheckTry outcome;
        Anonymity anonymity = Anonymity::Elite;
        std::string exit;
        bool connected = false;
        bool expired = false;
        bool busy = false; // the judge turned it away: no word on the find
        std::optional<Protocol> spoke;
    };

    // Whether the find answered an HTTP request itself instead of passing it on: the judge saw
    // the absolute form a proxy is sent, from this checker's own address, with no header a
    // proxy adds, and (when the judge says) on this checker's own connection.
    bool answeredItself(const JudgeEcho& echo, std::uint16_t localPort) const
    {
        if (echo.ownField("request-form") != "absolute")
            return false;
        const std::optional<std::string> seen = echo.remoteAddress();
        if (!seen || *seen != own || echo.anonymity(own) != Anonymity::Elite)
            return false;
        const std::optional<std::string> port = echo.ownField("remote-port");
        return !port || *port == std::to_string(localPort);
    }

    Task<Try> tryOnce(std::size_t find, Protocol protocol)
    {
        Try result;
        const ProxyAddress& proxy = (*finds)[find];
        const ProxyCredentials* login = loginOf(find);
        auto c = std::make_shared<Connection>(io.get_executor());
        const Clock::time_point started = Clock::now();
        arm(c, settings.timeout);
        const std::string token = newToken();
        try {
            const Ask ask{protocol, token, login, {}};
            const ResponseParser answer = co_await askJudge(*c, endpointOf(proxy), ask);
            const JudgeEcho echo(std::string_view(answer.body().constData(),
                                                  static_cast<std::size_t>(answer.body().size())));
            result.outcome.reason = refusalOf(answer, token, echo, login != nullptr);
            if (result.outcome.reason.empty()) {
                if (protocol == Protocol::Http && answeredItself(echo, c->localPort)) {
                    result.outcome.reason = "not forwarded";
                } else {
                    result.outcome.live = true;
                    result.anonymity = echo.anonymity(own);
                    result.exit = exitAddress(echo.remoteAddress());
                }
            } else if (turnedAway(answer)) {
                result.busy = true;
                result.outcome.reason = kJudgeBusy;
            }
        } catch (const Failure& f) {
            result.outcome.reason = failureOf(*c, f);
        }
        c->deadline.cancel();
        result.outcome.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        result.connected = c->connected;
        result.expired = c->expired;
        result.spoke = c->spoke;
        co_return result;
    }

    // One request through a find that the judge took: one it turned away for its caps is
    // asked again after a pause, a few times.
    Task<Try> tryJudged(std::size_t find, Protocol protocol)
    {
        std::chrono::milliseconds wait = kFirstBusyPause;
        for (int n = 0;; ++n) {
            Try t = co_await tryOnce(find, protocol);
            if (!t.busy || n == kBusyRetries || stopped)
                co_return t;
            co_await pause(wait);
            wait *= 2;
        }
    }

    static tcp::endpoint endpointOf(const ProxyAddress& proxy)
    {
        return tcp::endpoint(asio::ip::address_v4(proxy.ip), proxy.port);
    }

    const ProxyCredentials* loginOf(std::size_t find) const
    {
        if (!credentials)
            return nullptr;
        const auto found = credentials->find(find);
        return found == credentials->end() ? nullptr : &found->second;
    }

    // An attempt in full: the first try, the confirmations, the page. Its first try's verdict
    // on what the find speaks goes to first.
    Task<CheckAttempt> attempt(std::size_t find, Protocol protocol, Try* first = nullptr)
    {
        CheckAttempt result;
        result.find = find;
        result.protocol = protocol;
        if (isJudge((*finds)[find])) {
            result.reason = kJudgeItself;
            co_return result;
        }
        const Try opening = co_await tryJudged(find, protocol);
        if (first)
            *first = opening;
        // Without a verdict there is no try to tell of.
        if (opening.busy) {
            result.reason = kJudgeBusy;
            co_return result;
        }
        result.tries.push_back(opening.outcome);
        if (!opening.outcome.live) {
            result.reason = opening.outcome.reason;
            result.milliseconds = opening.outcome.milliseconds;
            co_return result;
        }
        result.anonymity = opening.anonymity;
        result.exit = opening.exit;
        for (int n = 1; n <= settings.confirm && !stopped; ++n) {
            const Try again = co_await tryJudged(find, protocol);
            if (again.busy) {
                result.tries.clear();
                result.reason = kJudgeBusy;
                co_return result;
            }
            result.tries.push_back(again.outcome);
            if (!again.outcome.live) {
                result.reason = "confirmation " + std::to_string(n) + ": " + again.outcome.reason;
                break;
            }
        }
        result.live = result.reason.empty();
        result.milliseconds = medianOf(result.tries);
        // Over TLS from end to end, its certificate checked, no proxy can change a byte.
        const bool sealed = settings.judge.tls && !settings.insecure && protocol != Protocol::Http;
        if (result.live && !page.empty() && !sealed && !stopped) {
            std::string reason;
            const std::optional<std::string> copy =
                co_await fetchPage(endpointOf((*finds)[find]), protocol, loginOf(find), reason);
            result.pageFetched = true;
            if (!copy) {
                result.live = false;
                result.reason = "page: " + reason;
            } else {
                result.altered = *copy != page;
            }
        }
        co_return result;
    }

    static std::int64_t medianOf(const std::vector<CheckTry>& tries)
    {
        std::vector<std::int64_t> ms;
        for (const CheckTry& t : tries)
            ms.push_back(t.milliseconds);
        std::sort(ms.begin(), ms.end());
        const std::size_t half = ms.size() / 2;
        return ms.size() % 2 == 1 ? ms[half] : (ms[half - 1] + ms[half]) / 2;
    }

    void report(const CheckAttempt& done)
    {
        if (!stopped)
            observer->attemptDone(done);
    }

    void untried(std::size_t find, Protocol protocol, const std::string& why)
    {
        CheckAttempt skipped;
        skipped.find = find;
        skipped.protocol = protocol;
        skipped.reason = "not tried: " + why;
        report(skipped);
    }

    // Finds out what the find speaks, trying only what it may: an HTTP request first, which a
    // SOCKS server drops at once, while a SOCKS greeting would leave an HTTP proxy waiting for
    // the rest of a request until the time-out.
    Task<void> detect(std::size_t find)
    {
        if (isJudge((*finds)[find])) {
            for (const Protocol p :
                 {Protocol::Http, Protocol::Https, Protocol::Socks4, Protocol::Socks5}) {
                CheckAttempt skipped;
                skipped.find = find;
                skipped.protocol = p;
                skipped.reason = kJudgeItself;
                report(skipped);
            }
            co_return;
        }
        Try first;
        const CheckAttempt http = co_await attempt(find, Protocol::Http, &first);
        report(http);
        if (stopped)
            co_return;
        if (first.spoke == Protocol::Http) {
            report(co_await attempt(find, Protocol::Https));
            untried(find, Protocol::Socks4, "speaks http");
            untried(find, Protocol::Socks5, "speaks http");
            co_return;
        }
        // Nothing listens, or it keeps silent: no other greeting fares better.
        if (!first.connected || first.expired) {
            for (const Protocol p : {Protocol::Https, Protocol::Socks4, Protocol::Socks5})
                untried(find, p, first.connected ? "silent" : "no connection");
            co_return;
        }
        untried(find, Protocol::Https, "speaks no http");
        Try socks;
        report(co_await attempt(find, Protocol::Socks5, &socks));
        if (stopped)
            co_return;
        // A SOCKS5 server often speaks SOCKS4 too, and one that dropped the greeting at once
        // may speak only SOCKS4.
        if (socks.connected && !socks.expired)
            report(co_await attempt(find, Protocol::Socks4));
        else
            untried(find, Protocol::Socks4, socks.connected ? "silent" : "no connection");
    }

    // Takes the next job until there is none; as many of these run as attempts may be at
    // once.
    Task<void> worker()
    {
        const std::vector<Protocol>& protocols = settings.protocols;
        while (next < total && !stopped) {
            const std::size_t at = next++;
            if (jobs) {
                const CheckJob& job = (*jobs)[at];
                if (job.detect)
                    co_await detect(job.find);
                else
                    report(co_await attempt(job.find, job.protocol));
                continue;
            }
            if (settings.detect) {
                co_await detect(at);
                continue;
            }
            report(co_await attempt(at / protocols.size(), protocols[at % protocols.size()]));
        }
    }

    Task<void> start(int workers)
    {
        // SOCKS4 names the judge by its address: known before the first attempt.
        co_await judgeAddress();
        for (int w = 0; w < workers; ++w)
            asio::co_spawn(io, worker(), [this](std::exception_ptr e) {
                if (e && !failure) {
                    failure = e;
                    stopped = true;
                    io.stop();
                }
            });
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
    static const CredentialsByFind kNone;
    return run(finds, kNone, ownAddress, observer);
}

bool ProxyChecker::run(const std::vector<ProxyAddress>& finds, const CredentialsByFind& credentials,
                       const std::string& ownAddress, CheckObserver& observer)
{
    d_->jobs = nullptr;
    d_->total = d_->settings.detect ? finds.size() : finds.size() * d_->settings.protocols.size();
    return d_->runAll(finds, credentials, ownAddress, observer);
}

bool ProxyChecker::run(const std::vector<ProxyAddress>& finds, const CredentialsByFind& credentials,
                       const std::vector<CheckJob>& jobs, const std::string& ownAddress,
                       CheckObserver& observer)
{
    d_->jobs = &jobs;
    d_->total = jobs.size();
    return d_->runAll(finds, credentials, ownAddress, observer);
}

bool ProxyChecker::Impl::runAll(const std::vector<ProxyAddress>& findList,
                                const CredentialsByFind& logins, const std::string& ownAddress,
                                CheckObserver& checkObserver)
{
    finds = &findList;
    credentials = &logins;
    own = ownAddress;
    observer = &checkObserver;
    next = 0;
    const auto workers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, settings.jobs)), total));
    std::exception_ptr failed;
    asio::co_spawn(io, start(workers), [&](std::exception_ptr e) { failed = e; });
    const bool completed = runLoop();
    if (failed)
        std::rethrow_exception(failed);
    if (failure)
        std::rethrow_exception(failure);
    return completed;
}

void ProxyChecker::stop()
{
    d_->stopped = true;
    d_->io.stop();
}

} // namespace quarrix
