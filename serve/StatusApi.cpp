#include "serve/StatusApi.h"

#include "base/Failure.h"
#include "check/Coroutines.h"
#include "serve/ClientLogin.h"
#include "serve/Listening.h"
#include "serve/StatusAnswers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
// GCC 12 under the address sanitizer takes an empty boost::optional that the parser returns
// for one that may be read uninitialized: a false alarm inside Beast.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

namespace quarrix {

namespace beast = boost::beast;
namespace http = beast::http;

struct StatusApi::Impl {
    Impl(StatusApiSettings s, UpstreamTable& t, const ServeCounters& c)
        : settings(std::move(s)), table(t), counters(c), acceptor(io)
    {
        listenServed(acceptor, settings.address, settings.port, settings.auth.has_value(),
                     "the status beyond this machine needs --serve-auth: it names every "
                     "upstream; listen on loopback, or give --serve-auth USER:PASS");
    }

    StatusApiSettings settings;
    UpstreamTable& table;
    const ServeCounters& counters;
    int open = 0;
    asio::io_context io;
    tcp::acceptor acceptor;

    Task<void> accept()
    {
        asio::steady_timer pause(io);
        while (acceptor.is_open()) {
            std::optional<tcp::socket> next = co_await nextClient(acceptor, pause);
            if (!next)
                continue;
            tcp::socket socket = std::move(*next);
            error_code ec;
            if (open >= settings.maxConnections) {
                socket.close(ec);
                continue;
            }
            ++open;
            asio::co_spawn(io, session(std::move(socket)),
                           [this](const std::exception_ptr&) { --open; });
        }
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

    http::response<http::string_body> answer(const http::request<http::empty_body>& request)
    {
        ApiAnswer a;
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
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
        response.keep_alive(request.keep_alive());
        return response;
    }

    Task<void> session(tcp::socket socket)
    {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        while (true) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(16 * 1024);
            stream.expires_after(settings.headTimeout);
            error_code ec;
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(use, ec));
            if (ec) {
                // A head that is no request is told so; one that breaks off or times out is
                // closed.
                const error_code beastError = http::error::bad_method;
                const bool told = ec.category() == beastError.category() &&
                                  ec != http::error::end_of_stream &&
                                  ec != http::error::partial_message;
                if (told) {
                    http::response<http::string_body> refusal(
                        ec == http::error::header_limit
                            ? http::status::request_header_fields_too_large
                            : http::status::bad_request,
                        11);
                    refusal.set(http::field::content_type, "text/plain; charset=utf-8");
                    refusal.body() = ec.message() + "\n";
                    refusal.prepare_payload();
                    refusal.keep_alive(false);
                    stream.expires_after(std::chrono::seconds(10));
                    co_await http::async_write(stream, refusal, asio::redirect_error(use, ec));
                }
                break;
            }
            http::response<http::string_body> response = answer(parser.get());
            stream.expires_after(std::chrono::seconds(30));
            co_await http::async_write(stream, response, asio::redirect_error(use, ec));
            if (ec || !response.keep_alive())
                break;
        }
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.close();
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
