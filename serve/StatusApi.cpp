#include "serve/StatusApi.h"

#include "base/Failure.h"
#include "check/ClientCaps.h"
#include "check/Coroutines.h"
#include "serve/ClientLogin.h"
#include "serve/Listening.h"
#include "serve/StatusAnswers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
// GCC 12 under the address sanitizer takes an empty boost::optional that the parser returns
// for one that may be read uninitialized: a false alarm inside Beast.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cctype>
#include <memory>

namespace quarrix {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// One client's connection: its socket, its one timer (which closes the socket, and so ends
// whatever waits on it), the address it comes from, and its place among the served.
struct Client {
    Client(tcp::socket s, std::uint32_t address)
        : socket(std::move(s)), deadline(socket.get_executor()), from(address)
    {
    }
    void end()
    {
        error_code ignored;
        socket.close(ignored);
    }
    tcp::socket socket;
    asio::steady_timer deadline;
    std::uint32_t from;
    std::unique_ptr<ClientCaps::Place> place;
    bool asked = false; // a request of it has been answered
};

void arm(const std::shared_ptr<Client>& c, std::chrono::milliseconds after)
{
    c->deadline.expires_after(after);
    c->deadline.async_wait([c](const error_code& ec) {
        if (!ec)
            c->end();
    });
}

// The address a client's share is counted by: IPv4 as it is, IPv6 folded.
std::uint32_t shareKey(const asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().to_uint();
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint();
    std::uint32_t hash = 2166136261u;
    for (const unsigned char byte : v6.to_bytes())
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool sameAddress(const asio::ip::address& a, const asio::ip::address& b)
{
    const auto plain = [](const asio::ip::address& x) {
        if (x.is_v6() && x.to_v6().is_v4_mapped())
            return asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, x.to_v6()));
        return x;
    };
    return plain(a) == plain(b);
}

} // namespace

struct StatusApi::Impl {
    Impl(StatusApiSettings s, UpstreamTable& t, const ServeCounters& c)
        : settings(std::move(s)), table(t), counters(c), acceptor(io)
    {
        listenServed(acceptor, settings.address, settings.port, settings.auth.has_value(),
                     "the status beyond this machine needs --serve-auth: it names every "
                     "upstream; listen on loopback, or give --serve-auth USER:PASS");
        error_code ec;
        const tcp::endpoint at = acceptor.local_endpoint(ec);
        ownAddress = at.address();
        ownPort = at.port();
    }

    StatusApiSettings settings;
    UpstreamTable& table;
    const ServeCounters& counters;
    asio::ip::address ownAddress;
    std::uint16_t ownPort = 0;
    ClientCaps caps{settings.maxConnections, settings.perClient}; // the serving thread's
    asio::io_context io{1};
    tcp::acceptor acceptor;

    // A Host value that names this server: its address (the one listened on, or the one the
    // client reached; an IPv6 one in brackets), localhost or a name it was given, each with
    // its own port or none.
    bool ownHost(std::string_view host, const asio::ip::address& reached) const
    {
        std::string_view name = host;
        std::string_view port;
        bool bracketed = false;
        if (!host.empty() && host.front() == '[') {
            const std::size_t close = host.find(']');
            if (close == std::string_view::npos)
                return false;
            name = host.substr(1, close - 1);
            const std::string_view rest = host.substr(close + 1);
            if (!rest.empty() && rest.front() != ':')
                return false;
            port = rest.empty() ? rest : rest.substr(1);
            bracketed = true;
            if (rest == ":")
                return false;
        } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (!port.empty() && port != std::to_string(ownPort))
            return false;
        if (name.empty())
            return false;
        error_code ec;
        const asio::ip::address address = asio::ip::make_address(std::string(name), ec);
        if (!ec) {
            // An IPv6 address is one only in brackets, as in a URL.
            if (address.is_v6() != bracketed)
                return false;
            return sameAddress(address, ownAddress) || sameAddress(address, reached);
        }
        if (bracketed)
            return false;
        if (sameName(name, "localhost"))
            return true;
        return std::any_of(settings.hosts.begin(), settings.hosts.end(),
                           [&](const std::string& given) { return sameName(name, given); });
    }

    // Whether a request names this server as its Host: exactly one Host field, or none in an
    // HTTP/1.0 request (then it is taken as asked of the address it reached).
    bool toThisHost(const http::request<http::empty_body>& request,
                    const asio::ip::address& reached) const
    {
        const auto [first, last] = request.equal_range(http::field::host);
        if (first == last)
            return request.version() < 11;
        if (std::next(first) != last)
            return false;
        return ownHost(std::string_view(first->value().data(), first->value().size()), reached);
    }

    bool allowed(const http::request<http::empty_body>& request) const
    {
        if (!settings.auth)
            return true;
        const auto field = request.find(http::field::authorization);
        if (field == request.end())
            return false;
        const std::optional<ProxyCredentials> login =
            parseBasicAuthorization(std::string_view(field->value().data(), field->value().size()));
        if (!login)
            return false;
        const bool userOk = sameSecret(login->user, settings.auth->user);
        const bool passwordOk = sameSecret(login->password, settings.auth->password);
        return userOk && passwordOk;
    }

    http::response<http::string_body> answer(const http::request<http::empty_body>& request,
                                             const asio::ip::address& reached)
    {
        ApiAnswer a;
        // Before the credentials: a page elsewhere is not even asked for them.
        const bool misdirected = !toThisHost(request, reached);
        if (misdirected) {
            a = {421, "text/plain; charset=utf-8", "not a name of this server\n"};
        } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
            a = {405, "text/plain; charset=utf-8", "only GET and HEAD are answered\n"};
        } else if (!allowed(request)) {
            a = {401, "text/plain; charset=utf-8", "credentials needed\n"};
        } else {
            a = answerStatus(std::string_view(request.target().data(), request.target().size()),
                             table, counters);
        }
        http::response<http::string_body> response(static_cast<http::status>(a.status),
                                                   request.version());
        response.set(http::field::content_type, a.type);
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        // The page's own script and style, and requests to this server only.
        response.set("Content-Security-Policy",
                     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                     "connect-src 'self'");
        if (a.status == 401)
            response.set(http::field::www_authenticate, "Basic realm=\"quarrix\"");
        if (a.status == 405)
            response.set(http::field::allow, "GET, HEAD");
        response.body() = std::move(a.body);
        response.prepare_payload();
        if (request.method() == http::verb::head)
            response.body().clear(); // the length stays the GET's
        response.keep_alive(request.keep_alive() && !misdirected);
        return response;
    }

    Task<void> session(std::shared_ptr<Client> c)
    {
        error_code ec;
        const asio::ip::address reached = c->socket.local_endpoint(ec).address();
        beast::flat_buffer buffer;
        while (c->socket.is_open()) {
            if (buffer.size() == 0) {
                // Waiting for a request: it may be made to leave for room, and not for long.
                c->place->idle(c->asked);
                arm(c, settings.idleTimeout);
                co_await c->socket.async_wait(tcp::socket::wait_read,
                                              asio::redirect_error(use, ec));
                if (ec || !c->place->held())
                    break;
                c->place->busy();
            }
            arm(c, settings.headTimeout);
            http::request_parser<http::empty_body> parser;
            parser.header_limit(16 * 1024);
            co_await http::async_read(c->socket, buffer, parser, asio::redirect_error(use, ec));
            if (ec) {
                // A head that is no request is told so; one that breaks off or times out is
                // closed.
                const error_code beastError = http::error::bad_method;
                const bool told = ec.category() == beastError.category() &&
                                  ec != http::error::end_of_stream &&
                                  ec != http::error::partial_message;
                if (told && c->socket.is_open()) {
                    http::response<http::string_body> refusal(
                        ec == http::error::header_limit
                            ? http::status::request_header_fields_too_large
                            : http::status::bad_request,
                        11);
                    refusal.set(http::field::content_type, "text/plain; charset=utf-8");
                    refusal.body() = ec.message() + "\n";
                    refusal.prepare_payload();
                    refusal.keep_alive(false);
                    arm(c, std::chrono::seconds(10));
                    co_await http::async_write(c->socket, refusal, asio::redirect_error(use, ec));
                }
                break;
            }
            http::response<http::string_body> response = answer(parser.get(), reached);
            arm(c, std::chrono::seconds(30));
            co_await http::async_write(c->socket, response, asio::redirect_error(use, ec));
            if (ec || !response.keep_alive())
                break;
            c->asked = true;
        }
        c->place.reset();
        c->deadline.cancel();
        c->socket.shutdown(tcp::socket::shutdown_send, ec);
        c->socket.close(ec);
    }

    // A new connection given its place, or closed unread when there is none.
    void take(tcp::socket socket)
    {
        error_code ec;
        const tcp::endpoint from = socket.remote_endpoint(ec);
        if (ec) {
            socket.close(ec);
            return;
        }
        auto c = std::make_shared<Client>(std::move(socket), shareKey(from.address()));
        // The place goes with the client, so the client is there whenever it is made to leave.
        c->place = caps.admit(c->from, [client = c.get()] { client->end(); });
        if (c->place)
            asio::co_spawn(io, session(std::move(c)), asio::detached);
        else
            c->end();
    }

    Task<void> accept()
    {
        asio::steady_timer pause(io);
        while (acceptor.is_open()) {
            std::optional<tcp::socket> next = co_await nextClient(acceptor, pause);
            if (next)
                take(std::move(*next));
        }
    }
};

StatusApi::StatusApi(StatusApiSettings settings, UpstreamTable& table,
                     const ServeCounters& counters)
    : d_(std::make_unique<Impl>(std::move(settings), table, counters))
{
}

StatusApi::~StatusApi() = default;

std::string StatusApi::listening() const
{
    error_code ec;
    const tcp::endpoint at = d_->acceptor.local_endpoint(ec);
    return at.address().to_string() + ':' + std::to_string(at.port());
}

void StatusApi::run()
{
    asio::co_spawn(d_->io, d_->accept(), asio::detached);
    d_->io.run();
}

void StatusApi::stop()
{
    d_->io.stop();
}

} // namespace quarrix
