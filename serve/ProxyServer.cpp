#include "serve/ProxyServer.h"

#include "base/Failure.h"
#include "check/Coroutines.h"
#include "check/ProxyHandshake.h"
#include "serve/AnswerFraming.h"
#include "serve/ClientLogin.h"
#include "serve/GuardedSocket.h"
#include "serve/Listening.h"
#include "serve/ProxyRequest.h"
#include "serve/SocksGreeting.h"
#include "serve/UpstreamWay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <list>
#include <malloc.h>
#include <unordered_map>

namespace quarrix {

namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::string_view kTunnelOpened = "HTTP/1.1 200 Connection established\r\n\r\n";

enum class Inbound { Http, Socks5, Socks4 };

// What a client asked for, once its handshake is read.
struct Session {
    Inbound kind = Inbound::Http;
    Target target;
    std::optional<ProxyRequest> request; // of an HTTP client
    bool plain = false;                  // a request sent on, not a tunnel
    std::string rest;                    // what the client sent after its request
    UserWords words;                     // of its user name
};

// Thrown once the client has been answered with a refusal: nothing more is to be done.
struct Answered {};

// What became of one client connection, for its line in the log.
struct Outcome {
    std::string via;           // the upstream that carried it, address and protocol
    std::string result = "ok"; // or what failed
    std::uint64_t up = 0;      // bytes from the client
    std::uint64_t down = 0;    // bytes to the client
    // Each upstream that gave way, with why: "address protocol: reason".
    std::vector<std::string> failed;

    // The outcome as the log says it: "ok", or what failed, then the upstreams that gave way.
    std::string told() const
    {
        std::string out = result;
        for (std::size_t i = 0; i < failed.size(); ++i)
            out += (i > 0 ? "; " : result == "ok" ? " after " : ": ") + failed[i];
        return out;
    }
};

const char* statusText(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 407:
        return "Proxy Authentication Required";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

std::string httpAnswer(int status, const std::string& reason, bool authenticate = false)
{
    const std::string body = reason + "\n";
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + statusText(status) + "\r\n";
    if (authenticate)
        out += "Proxy-Authenticate: Basic realm=\"quarrix\"\r\n";
    return out + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The key of a client's address among the places: an IPv4 address as it is, another folded
// (two addresses folded alike share their places).
std::uint32_t addressKey(const asio::ip::address& a)
{
    if (a.is_v4())
        return a.to_v4().to_uint();
    return static_cast<std::uint32_t>(std::hash<std::string>{}(a.to_string()));
}

// The deadline at a point in time: what is left of it, or at once.
void armUntil(const std::shared_ptr<Guarded>& g, std::chrono::steady_clock::time_point at)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        at - std::chrono::steady_clock::now());
    arm(g, std::max(left, std::chrono::milliseconds(0)));
}

} // namespace

struct ProxyServer::Impl {
    Impl(ServeSettings s, UpstreamTable& t)
        : settings(std::move(s)), table(t), acceptor(io), grace(io)
    {
        listenServed(acceptor, settings.address, settings.port, settings.auth.has_value(),
                     "a proxy open beyond this machine without --serve-auth is abused by "
                     "strangers: listen on loopback, or give --serve-auth USER:PASS");
    }

    ServeSettings settings;
    UpstreamTable& table;
    ServeCounters counters;
    int clients = 0;
    ClientCaps caps{settings.maxClients, settings.perClient};
    bool stopping = false;
    // Last, so that they go first: the connections they hold refer to the members above.
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer grace;
    // Kept-alive clients waiting for their next request, the longest waiting first: the first
    // to go when a new client finds every place taken.
    std::list<std::shared_ptr<Guarded>> idle;
    asio::steady_timer trim{io};
    bool trimming = false;

    // Once the server has had no client for a moment, the memory a burst took goes back.
    void trimSoon()
    {
        if (trimming)
            return;
        trimming = true;
        trim.expires_after(std::chrono::seconds(1));
        trim.async_wait([this](const error_code& ec) {
            trimming = false;
            if (!ec && clients == 0)
                ::malloc_trim(0);
        });
    }

    Task<void> accept()
    {
        asio::steady_timer pause(io);
        while (acceptor.is_open()) {
            std::optional<tcp::socket> next = co_await nextClient(acceptor, pause);
            if (!next)
                continue;
            tcp::socket socket = std::move(*next);
            error_code ec;
            const auto remote = socket.remote_endpoint(ec);
            std::string from = ec ? std::string() : remote.address().to_string();
            auto client = std::make_shared<Guarded>(io.get_executor());
            // Made to leave, its socket closes, and whatever it waits on ends.
            client->place =
                caps.admit(addressKey(remote.address()), [raw = client.get()] { raw->close(); });
            if (!client->place) {
                // Over the limits: closed at once, before a byte is read.
                socket.close(ec);
                continue;
            }
            client->place->idle(false); // its wait for a head begins
            client->socket = std::move(socket);
            ++clients;
            ++counters.open;
            ++counters.connections;
            asio::co_spawn(io, serve(client, from), [this, client](std::exception_ptr) {
                client->place.reset();
                --clients;
                --counters.open;
                if (stopping && clients == 0)
                    grace.cancel();
                if (clients == 0 && !stopping)
                    trimSoon();
            });
        }
    }

    Task<void> serve(std::shared_ptr<Guarded> client, std::string from)
    {
        const auto begun = std::chrono::steady_clock::now();
        error_code ec;
        const tcp::endpoint remote = client->socket.remote_endpoint(ec);
        Session session;
        auto outcome = std::make_shared<Outcome>();
        try {
            const auto headBy = begun + settings.headTimeout;
            arm(client, std::min(settings.firstByteTimeout, settings.headTimeout));
            std::string in;
            session = co_await greet(client, in, headBy);
            // The head has come: the upstreams' own deadlines hold from here.
            client->deadline.cancel();
            client->place->busy();
            co_await through(client, session, from, outcome);
        } catch (const Answered&) {
            outcome->result = "refused";
        } catch (const std::exception& e) {
            // A client that breaks off, or sends what is no request: its connection alone.
            outcome->result = e.what();
        }
        if (outcome->result == "refused")
            co_await drain(client);
        client->close();
        if (settings.log) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - begun)
                                .count();
            settings.log(remote.address().to_string() + ':' + std::to_string(remote.port()) + ' ' +
                         (session.target.host.empty() ? "-" : session.target.toString()) + " via " +
                         (outcome->via.empty() ? "-" : outcome->via) + ": " + outcome->told() +
                         ", " + std::to_string(outcome->up) + " B up, " +
                         std::to_string(outcome->down) + " B down, " + std::to_string(ms) + " ms");
        }
    }

    // After a refusal: the client's bytes still coming are read and dropped for a moment, so
    // that closing with them unread does not reset the connection before the refusal is read.
    Task<void> drain(std::shared_ptr<Guarded> client)
    {
        error_code ignored;
        client->socket.shutdown(tcp::socket::shutdown_send, ignored);
        arm(client, std::chrono::milliseconds(500));
        std::array<char, 4096> chunk;
        for (std::size_t read = 0; read < 64 * 1024;) {
            error_code ec;
            read += co_await client->socket.async_read_some(asio::buffer(chunk),
                                                            asio::redirect_error(use, ec));
            if (ec)
                break;
        }
    }

    // Reads the client's handshake up to its target, answering what it asks on the way (and
    // refusals, then throwing Answered).
    Task<Session> greet(const std::shared_ptr<Guarded>& guarded, std::string& in,
                        std::chrono::steady_clock::time_point headBy)
    {
        Guarded& client = *guarded;
        co_await readMore(client, in, "client");
        // Its first bytes: the head's own deadline, which no trickle moves, from here.
        client.place->heading();
        armUntil(guarded, headBy);
        Session s;
        // A refusal is answered after the parse that found it (no wait inside a handler).
        std::optional<std::string> refusal;
        const auto refuse = [&](const std::string& bytes) -> Task<void> {
            co_await send(client, bytes, "client");
            throw Answered();
        };
        if (in[0] == 5) {
            s.kind = Inbound::Socks5;
            Socks5Methods methods;
            std::optional<std::size_t> used;
            try {
                while (!(used = parseSocks5Greeting(in, methods)))
                    co_await readMore(client, in, "client");
            } catch (const SocksRefusal&) {
                refusal = socks5MethodReply(kSocks5NoMethod);
            }
            if (refusal)
                co_await refuse(*refusal);
            in.erase(0, *used);
            const unsigned char method = socks5Method(methods, settings.auth.has_value());
            const std::string chosen = socks5MethodReply(method);
            co_await send(client, chosen, "client");
            if (method == kSocks5NoMethod)
                throw Answered();
            if (method == 0x02) {
                // A login asked for is given at once, or not at all.
                armUntil(guarded, std::min(headBy, std::chrono::steady_clock::now() +
                                                       settings.loginTimeout));
                ProxyCredentials login;
                try {
                    while (!(used = parseSocks5Login(in, login)))
                        co_await readMore(client, in, "client");
                } catch (const SocksRefusal&) {
                    refusal = socks5LoginReply(false);
                }
                if (refusal)
                    co_await refuse(*refusal);
                in.erase(0, *used);
                const bool ok = acceptLogin(login, s.words);
                const std::string reply = socks5LoginReply(ok);
                co_await send(client, reply, "client");
                if (!ok)
                    throw Answered();
            }
            armUntil(guarded, headBy);
            try {
                while (!(used = parseSocks5Connect(in, s.target)))
                    co_await readMore(client, in, "client");
            } catch (const SocksRefusal& r) {
                refusal = socks5Reply(r.code());
            }
            if (refusal)
                co_await refuse(*refusal);
            in.erase(0, *used);
        } else if (in[0] == 4) {
            s.kind = Inbound::Socks4;
            const std::string rejected = socks4Reply(false);
            // SOCKS4 carries no password.
            if (settings.auth)
                co_await refuse(rejected);
            Socks4Request request;
            std::optional<std::size_t> used;
            try {
                while (!(used = parseSocks4Connect(in, request)))
                    co_await readMore(client, in, "client");
            } catch (const SocksRefusal&) {
                refusal = rejected;
            }
            if (refusal)
                co_await refuse(*refusal);
            in.erase(0, *used);
            s.target = request.target;
        } else {
            co_await readHttpRequest(client, in, s);
        }
        s.rest = std::move(in);
        co_return s;
    }

    // Reads a request to an HTTP proxy at the start of in (more of it from the client as
    // needed) into s, and takes its head from in; answers a refusal and throws Answered.
    Task<void> readHttpRequest(Guarded& client, std::string& in, Session& s)
    {
        s.kind = Inbound::Http;
        std::optional<ProxyRequest> request;
        std::optional<std::string> refusal;
        try {
            while (!(request = parseProxyRequest(in, settings.maxHead)))
                co_await readMore(client, in, "client");
        } catch (const ProxyRequestError& e) {
            refusal = httpAnswer(e.status(), e.what());
        }
        if (!refusal) {
            const std::optional<ProxyCredentials> login =
                request->proxyAuthorization ? parseBasicAuthorization(*request->proxyAuthorization)
                                            : std::nullopt;
            s.words = {};
            if (!(login ? acceptLogin(*login, s.words) : !settings.auth))
                refusal = httpAnswer(
                    407, request->proxyAuthorization ? "wrong credentials" : "credentials needed",
                    true);
        }
        if (refusal) {
            co_await send(client, *refusal, "client");
            throw Answered();
        }
        in.erase(0, request->headSize);
        s.target = request->target;
        s.plain = !request->tunnel;
        s.request = std::move(request);
    }

    // Whether a client's login lets it in, and the words of its user name. With auth, both its
    // halves are compared, whatever the first says, and the words must be known ones; without,
    // any login will do, and words that are not known ones are no words.
    bool acceptLogin(const ProxyCredentials& login, UserWords& words) const
    {
        if (!settings.auth) {
            words = parseUserWords(login.user, {}).value_or(UserWords{});
            return true;
        }
        const std::optional<UserWords> asked = parseUserWords(login.user, settings.auth->user);
        const bool passwordOk = sameSecret(login.password, settings.auth->password);
        if (!asked || !passwordOk)
            return false;
        words = *asked;
        return true;
    }

    Task<void> answerFailure(Guarded& client, const Session& s, int status,
                             const std::string& reason)
    {
        ++counters.failures;
        const std::string bytes = s.kind == Inbound::Http     ? httpAnswer(status, reason)
                                  : s.kind == Inbound::Socks5 ? socks5Reply(kSocks5Failure)
                                                              : socks4Reply(false);
        co_await send(client, bytes, "client");
    }

    // The upstreams to try for s, at most settings.retries of them: the first as its session,
    // or the rotation, chooses, or the one kept when it still serves. A tunnel needs one that
    // carries one: an HTTP proxy carries requests only.
    std::vector<std::size_t> candidates(const Session& s, const std::string& from,
                                        std::optional<std::size_t> kept,
                                        std::optional<std::size_t> turnFrom = std::nullopt)
    {
        const bool session = !s.words.session.empty();
        // A session's name keeps its upstream whatever the rotation; else a sticky rotation
        // keeps the client's address on one.
        const std::string key = session ? "session " + s.words.session : from;
        std::vector<std::size_t> order;
        const auto fits = [&](std::size_t i) {
            return (s.plain || table.at(i).protocol != Protocol::Http) &&
                   (s.words.country.empty() || table.at(i).country == s.words.country);
        };
        if (kept && !table.benched(*kept) && fits(*kept))
            order.push_back(*kept);
        for (const std::size_t i : table.pick(table.size(), key, s.words.country, session))
            if (fits(i) && order.size() < static_cast<std::size_t>(settings.retries) &&
                (!kept || i != *kept || order.empty()))
                if (std::find(order.begin(), order.end(), i) == order.end())
                    order.push_back(i);
        // A turn to a new upstream goes to another one when there is another.
        if (turnFrom && order.size() > 1 && order.front() == *turnFrom)
            std::rotate(order.begin(), order.begin() + 1, order.end());
        return order;
    }

    // The way opened through one upstream, or why none opened.
    struct Opened {
        std::shared_ptr<Guarded> up; // none when every one failed
        std::size_t upstream = 0;
        std::string pass;      // of a plain request: the answer's bytes to give the client first
        std::string reason;    // of the last failure
        bool ofTarget = false; // the last failure was the target's, whoever carried it
    };

    // Tries the upstreams of order one after another until one opens the way. A plain request
    // that can be asked again waits, through framing, for its answer's head before it is given
    // to the client, so that an upstream that takes it and stays silent (or, an HTTP proxy,
    // asks for credentials of its own) gives way to the next.
    Task<Opened> openFirst(const std::vector<std::size_t>& order, const Session& s, bool askAgain,
                           AnswerFraming* framing, const std::shared_ptr<Outcome>& outcome)
    {
        Opened o;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Upstream& u = table.at(order[k]);
            auto candidate = std::make_shared<Guarded>(io.get_executor());
            arm(candidate, settings.upstreamTimeout);
            const auto tried = std::chrono::steady_clock::now();
            try {
                co_await openWay(*candidate, u, s.target, s.plain ? &*s.request : nullptr, s.rest);
                if (framing && !candidate->early.empty()) {
                    o.pass += framing->feed(candidate->early);
                    candidate->early.clear();
                }
                if (askAgain) {
                    std::string got;
                    std::optional<Failure> unanswered;
                    try {
                        while (!framing->headDone()) {
                            got.clear();
                            co_await readMore(*candidate, got, "answer");
                            o.pass += framing->feed(got);
                        }
                    } catch (const Failure& f) {
                        unanswered = f;
                    }
                    // Through a tunnel the upstream has opened, the answer is the target's to
                    // give: one that closes, or keeps silent, fails itself. An HTTP proxy answers
                    // for itself (with an error page when the target fails).
                    // A SOCKS4 upstream may grant a tunnel before it has reached the target, so
                    // its close may be its own way of failing, which the next need not share.
                    if (unanswered && u.protocol != Protocol::Http)
                        throw TargetFailure(unanswered->stage(), unanswered->reason(),
                                            u.protocol == Protocol::Socks4
                                                ? TargetFailure::Through::ThisOne
                                                : TargetFailure::Through::Any);
                    if (unanswered)
                        throw *unanswered;
                    if (u.protocol == Protocol::Http && framing->status() == 407)
                        throw Failure("http", "the upstream asks for credentials (407)");
                }
                candidate->deadline.cancel();
                table.succeeded(order[k]);
                told(order[k], true, tried, {});
                o.up = candidate;
                o.upstream = order[k];
                outcome->via = u.address.toString() + ' ' + protocolName(u.protocol);
                co_return o;
            } catch (const TargetFailure& f) {
                // Held against no upstream, and told as none's outcome: else clients asking for
                // dead targets would bench healthy upstreams.
                o.reason = f.what();
                o.ofTarget = true;
                outcome->failed.push_back(u.address.toString() + ' ' + protocolName(u.protocol) +
                                          ": " + o.reason);
                candidate->close();
                // The same failure would come through every other upstream, each costing the
                // client a wait for nothing: the client hears it now.
                if (f.throughAny())
                    break;
            } catch (const Failure& f) {
                o.reason = f.what();
                o.ofTarget = false;
                outcome->failed.push_back(u.address.toString() + ' ' + protocolName(u.protocol) +
                                          ": " + o.reason);
                table.failed(order[k]);
                told(order[k], false, tried, o.reason);
                candidate->close();
            }
            o.pass.clear();
            if (framing)
                framing->reset(); // the next upstream's answer from its start
            if (k + 1 < order.size())
                ++counters.failovers;
        }
        co_return o;
    }

    // Answers a client none of order served: 503 when there was none to try, else 502 with
    // what failed (not through whom: the upstreams are the server's own business).
    Task<void> answerNone(Guarded& client, const Session& s, const std::vector<std::size_t>& order,
                          const Opened& o, Outcome& outcome)
    {
        const std::string& reason = o.reason;
        if (order.empty()) {
            outcome.result = s.words.country.empty()
                                 ? std::string("no live upstream")
                                 : "no live upstream in country " + s.words.country;
            co_await answerFailure(client, s, 503, outcome.result);
            co_return;
        }
        if (o.ofTarget) {
            outcome.result = "the target failed";
            co_await answerFailure(client, s, 502, "the target failed: " + reason);
            co_return;
        }
        outcome.result = "every upstream tried failed";
        const std::string told = std::to_string(order.size()) +
                                 (order.size() == 1 ? " upstream" : " upstreams") +
                                 " tried, the last: " + reason;
        co_await answerFailure(client, s, 502, told);
    }

    void tookSince(std::chrono::steady_clock::time_point begun)
    {
        ++counters.served;
        counters.tookMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begun)
                            .count());
    }

    // A tunnel (CONNECT or SOCKS) through the upstreams, one after another until one opens the
    // way; then the bytes both ways.
    Task<void> through(std::shared_ptr<Guarded> client, Session& s, const std::string& from,
                       std::shared_ptr<Outcome> outcome)
    {
        if (s.plain) {
            co_await relayRequests(client, s, from, outcome);
            co_return;
        }
        const std::vector<std::size_t> order = candidates(s, from, std::nullopt);
        const auto begun = std::chrono::steady_clock::now();
        Opened o = co_await openFirst(order, s, false, nullptr, outcome);
        if (!o.up) {
            co_await answerNone(*client, s, order, o, *outcome);
            co_return;
        }
        tookSince(begun);
        const std::string opened = s.kind == Inbound::Socks5   ? socks5Reply(kSocks5Succeeded)
                                   : s.kind == Inbound::Socks4 ? socks4Reply(true)
                                                               : std::string(kTunnelOpened);
        co_await send(*client, opened + o.up->early, "client");
        counters.bytesUp += s.rest.size();
        counters.bytesDown += o.up->early.size();
        outcome->up += s.rest.size();
        outcome->down += o.up->early.size();
        co_await relayBoth(client, o.up, outcome);
    }

    // Both ways until both sides have ended (each end passed on as a half close), either
    // fails, or neither sends for the idle time.
    Task<void> relayBoth(std::shared_ptr<Guarded> client, std::shared_ptr<Guarded> up,
                         std::shared_ptr<Outcome> outcome)
    {
        using namespace asio::experimental::awaitable_operators;
        arm(client, settings.idleTimeout, up);
        co_await (pump(client, up, true, outcome) && pump(up, client, false, outcome));
        up->close();
    }

    // A client's requests in absolute form, one after another on its connection while it and
    // the answers let it, each through an upstream: the connection's own, or a new one every
    // settings.rotateEvery requests.
    Task<void> relayRequests(std::shared_ptr<Guarded> client, Session& s, const std::string& from,
                             std::shared_ptr<Outcome> outcome)
    {
        std::optional<std::size_t> kept;
        int onKept = 0; // requests through it
        while (true) {
            const ProxyRequest& r = *s.request;
            // A body in chunks is sent on to its connection's end: its own end is not looked
            // for, so the connection carries no more after it.
            const bool framed = !r.chunked;
            std::string next; // what came after the body: the next request's
            if (framed) {
                const auto here = static_cast<std::size_t>(
                    std::min<std::uint64_t>(r.contentLength.value_or(0), s.rest.size()));
                next = s.rest.substr(here);
                s.rest.resize(here);
            }
            const std::uint64_t toCome = framed ? r.contentLength.value_or(0) - s.rest.size() : 0;
            const bool keepClient = framed && r.keepAlive;
            // A GET, HEAD or OPTIONS whose body, if any, is here whole can be asked again; any
            // other is given to the first upstream that takes it: sent twice, it could be done
            // twice.
            const bool askAgain =
                framed && toCome == 0 &&
                (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS");
            std::optional<std::size_t> turnFrom;
            // A session's name keeps its upstream for as long as it is asked for.
            if (settings.rotateEvery > 0 && onKept >= settings.rotateEvery &&
                s.words.session.empty()) {
                turnFrom = kept;
                kept.reset();
                onKept = 0;
            }
            const std::vector<std::size_t> order = candidates(s, from, kept, turnFrom);
            AnswerFraming framing(r.method == "HEAD", keepClient, r.version, settings.maxHead);
            const auto begun = std::chrono::steady_clock::now();
            Opened o = co_await openFirst(order, s, askAgain, &framing, outcome);
            if (!o.up) {
                co_await answerNone(*client, s, order, o, *outcome);
                co_return;
            }
            if (kept != o.upstream)
                onKept = 0;
            kept = o.upstream;
            ++onKept;
            tookSince(begun);
            std::shared_ptr<Guarded> up = o.up;
            // The request as the client sent it: its head and the body here.
            counters.bytesUp += r.headSize + s.rest.size();
            outcome->up += r.headSize + s.rest.size();
            if (!framed) {
                // The rest of the connection, both ways, as a tunnel's.
                co_await send(*client, o.pass, "client");
                co_await relayBoth(client, up, outcome);
                co_return;
            }
            arm(client, settings.idleTimeout, up);
            co_await pumpExactly(client, up, toCome, outcome);
            // The answer, up to its end.
            std::string bytes = std::move(o.pass);
            std::array<char, kChunk> buffer;
            while (true) {
                if (!bytes.empty()) {
                    co_await send(*client, bytes, "client");
                    counters.bytesDown += bytes.size();
                    outcome->down += bytes.size();
                    arm(client, settings.idleTimeout, up);
                }
                if (framing.done())
                    break;
                const std::size_t n =
                    co_await up->socket.async_read_some(asio::buffer(buffer), up->step());
                if (up->error == asio::error::eof) {
                    framing.closed();
                    break;
                }
                up->check("answer");
                bytes = framing.feed(std::string_view(buffer.data(), n));
            }
            up->close();
            if (!framing.keepsClient())
                co_return;
            // The next request, within the head time of this one's end.
            arm(client, settings.headTimeout);
            std::string in = std::move(next);
            bool ended = false;
            if (in.empty()) {
                client->place->idle(true);
                client->parkedAt = idle.insert(idle.end(), client);
                const std::size_t n =
                    co_await client->socket.async_read_some(asio::buffer(buffer), client->step());
                if (client->parkedAt) {
                    idle.erase(*client->parkedAt);
                    client->parkedAt.reset();
                }
                // A client that closes, stays silent past the head time, or gives its place
                // up between requests has simply ended.
                ended = static_cast<bool>(client->error);
                in.assign(buffer.data(), n);
            }
            if (ended)
                co_return;
            client->place->heading();
            co_await readHttpRequest(*client, in, s);
            client->deadline.cancel();
            client->place->busy();
            s.rest = std::move(in);
            if (!s.plain) {
                co_await through(client, s, from, outcome);
                co_return;
            }
        }
    }

    // Exactly count bytes from one to the other (the rest of a request's body).
    Task<void> pumpExactly(std::shared_ptr<Guarded> from, std::shared_ptr<Guarded> to,
                           std::uint64_t count, std::shared_ptr<Outcome> outcome)
    {
        std::array<char, kChunk> buffer;
        while (count > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
            const std::size_t n = co_await from->socket.async_read_some(
                asio::buffer(buffer.data(), want), from->step());
            from->check("client");
            co_await asio::async_write(to->socket, asio::buffer(buffer.data(), n), to->step());
            to->check("request");
            count -= n;
            counters.bytesUp += n;
            outcome->up += n;
            arm(from, settings.idleTimeout, to);
        }
    }

    void told(std::size_t upstream, bool opened, std::chrono::steady_clock::time_point since,
              const std::string& reason) const
    {
        if (!settings.upstreamOutcome)
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - since)
                            .count();
        settings.upstreamOutcome(upstream, opened, ms, reason);
    }

    Task<void> pump(std::shared_ptr<Guarded> from, std::shared_ptr<Guarded> to, bool upward,
                    std::shared_ptr<Outcome> outcome)
    {
        std::array<char, kChunk> buffer;
        while (true) {
            error_code ec;
            const std::size_t n = co_await from->socket.async_read_some(
                asio::buffer(buffer), asio::redirect_error(use, ec));
            if (ec == asio::error::eof) {
                // This side has said all it will: the other is told so, and may still answer.
                error_code ignored;
                to->socket.shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
            if (ec)
                break;
            co_await asio::async_write(to->socket, asio::buffer(buffer.data(), n),
                                       asio::redirect_error(use, ec));
            if (ec)
                break;
            (upward ? counters.bytesUp : counters.bytesDown) += n;
            (upward ? outcome->up : outcome->down) += n;
            // Traffic keeps the client's connection from the idle time-out.
            arm(upward ? from : to, settings.idleTimeout, upward ? to : from);
        }
        // A failure either way ends both.
        from->close();
        to->close();
    }
};

ProxyServer::ProxyServer(ServeSettings settings, UpstreamTable& upstreams)
    : d_(std::make_unique<Impl>(std::move(settings), upstreams))
{
}

ProxyServer::~ProxyServer() = default;

std::string ProxyServer::listening() const
{
    error_code ec;
    const tcp::endpoint at = d_->acceptor.local_endpoint(ec);
    return at.address().to_string() + ':' + std::to_string(at.port());
}

const ServeCounters& ProxyServer::counters() const
{
    return d_->counters;
}

void ProxyServer::run()
{
    asio::co_spawn(d_->io, d_->accept(), asio::detached);
    d_->io.run();
}

void ProxyServer::stop(std::chrono::milliseconds grace)
{
    asio::post(d_->io, [this, grace] {
        Impl& d = *d_;
        d.stopping = true;
        error_code ignored;
        d.acceptor.close(ignored);
        // Those between requests have nothing open to finish.
        for (const std::shared_ptr<Guarded>& waiting : d.idle) {
            waiting->parkedAt.reset();
            waiting->close();
        }
        d.idle.clear();
        if (d.clients == 0) {
            d.io.stop();
            return;
        }
        d.grace.expires_after(grace);
        d.grace.async_wait([&d](const error_code&) { d.io.stop(); });
    });
}

} // namespace quarrix
