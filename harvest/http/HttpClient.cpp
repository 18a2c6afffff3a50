// The only translation unit that sees Asio and Beast.
#include "HttpClient.h"

#include "Address.h"
#include "BodyDecoder.h"
#include "CookieStore.h"
#include "HostResolver.h"
#include "HttpError.h"

#include <QUrl>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <poll.h>

#include <atomic>
#include <optional>
#include <utility>

namespace quarrix {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

QByteArray requestBytes(const Address& address, const QByteArray& cookie)
{
    QByteArray request;
    request.reserve(256);
    request += "GET " + address.target() + " HTTP/1.1\r\n";
    request += "Host: " + address.hostHeader() + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "Accept-Encoding: identity\r\n";
    request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    request += "\r\n";
    return request;
}

QUrl cookieUrl(const Address& address)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.host);
    url.setPort(address.port);
    url.setPath(address.path, QUrl::TolerantMode);
    return url;
}

std::string failure(const char* stage, const error_code& ec)
{
    const std::string cause = ec == beast::error::timeout ? "timed out" : ec.message();
    return std::string(stage) + ": " + cause;
}

[[noreturn]] void fail(const char* stage, const error_code& ec)
{
    throw HttpError(failure(stage, ec));
}

// The connection ended before a byte of the response came: the server may never have seen
// the request.
class Unanswered : public HttpError {
public:
    using HttpError::HttpError;
};

} // namespace

struct HttpClient::Impl {
    explicit Impl(HttpClientOptions o) : options(std::move(o)) {}

    HttpClientOptions options;
    asio::io_context io;
    beast::tcp_stream stream{io};
    tcp::resolver resolver{io};
    std::atomic<bool> cancelled = false;

    bool connected = false;
    QString connectedHost;
    int connectedPort = 0;
    std::string unread; // bytes received and not parsed yet
    std::unique_ptr<char[]> chunk{new char[kReadChunk]};

    std::optional<Address> previous;
    CookieStore cookies;

    // Runs the asynchronous operations started by start until they are all done.
    void run()
    {
        io.restart();
        io.run();
        if (cancelled)
            throw HttpError("cancelled");
    }

    void close()
    {
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
        connected = false;
        unread.clear();
    }

    // A kept-alive connection that the server has closed while we were idle (or that holds
    // bytes nobody asked for) is no use for the next request.
    bool stillUsable()
    {
        if (!unread.empty())
            return false;
        pollfd p{};
        p.fd = stream.socket().native_handle();
        p.events = POLLIN | POLLRDHUP;
        return ::poll(&p, 1, 0) == 0;
    }

    std::vector<tcp::endpoint> endpoints(const Address& address)
    {
        const std::string host = toRequestAscii(address.host).toStdString();
        const auto port = static_cast<unsigned short>(address.port);
        error_code ec;
        const asio::ip::address_v4 literal = asio::ip::make_address_v4(host, ec);
        if (!ec)
            return {tcp::endpoint(literal, port)};

        std::vector<tcp::endpoint> out;
        if (options.resolver) {
            for (const std::string& a : options.resolver->resolve(host))
                out.emplace_back(asio::ip::make_address_v4(a), port);
            return out;
        }
        tcp::resolver::results_type results;
        resolver.async_resolve(tcp::v4(), host, std::to_string(port),
                               [&](const error_code& e, tcp::resolver::results_type r) {
                                   ec = e;
                                   results = std::move(r);
                               });
        run();
        if (ec)
            fail("resolve", ec);
        for (const auto& entry : results)
            out.push_back(entry.endpoint());
        if (out.empty())
            throw HttpError("resolve: no IPv4 address for " + host);
        return out;
    }

    // True when the open connection is kept for this request.
    bool connectTo(const Address& address)
    {
        const bool same = connected && connectedPort == address.port &&
                          connectedHost.compare(address.host, Qt::CaseInsensitive) == 0;
        if (same && stillUsable())
            return true;
        if (connected)
            close();
        const std::vector<tcp::endpoint> targets = endpoints(address);
        error_code ec;
        stream.expires_never(); // connecting waits as long as the system does
        stream.async_connect(targets, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
        run();
        if (ec) {
            close();
            fail("connect", ec);
        }
        connected = true;
        connectedHost = address.host;
        connectedPort = address.port;
        return false;
    }

    void send(const QByteArray& request)
    {
        // A request is a few hundred bytes and fits the socket's send buffer: written at once,
        // without a round through the event loop.
        error_code ec;
        asio::write(stream.socket(),
                    asio::buffer(request.constData(), static_cast<std::size_t>(request.size())),
                    ec);
        if (ec) {
            close();
            if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset)
                throw Unanswered(failure("write", ec));
            fail("write", ec);
        }
    }

    // Reads what has arrived into chunk: its size, or nothing when the server has closed the
    // connection. answered: some of the response has come already.
    std::optional<std::size_t> receive(bool answered)
    {
        error_code ec;
        std::size_t got = 0;
        stream.expires_after(options.readTimeout);
        stream.async_read_some(asio::buffer(chunk.get(), kReadChunk),
                               [&](const error_code& e, std::size_t n) {
                                   ec = e;
                                   got = n;
                               });
        run();
        if (ec == asio::error::eof)
            return std::nullopt;
        if (ec) {
            close();
            if (!answered && ec == asio::error::connection_reset)
                throw Unanswered(failure("read", ec));
            fail("read", ec);
        }
        return got;
    }

    // Hands bytes to the parser; what it does not take (what follows the end of the response)
    // stays in unread.
    void feed(ResponseParser& parser, std::string_view bytes)
    {
        const std::size_t used = parser.feed(bytes);
        unread.append(bytes.substr(used));
    }

    // Reads one final response, skipping interim 100 replies. Fails on a status other than
    // 2xx as soon as its header is in.
    ResponseParser readResponse(const Address& address)
    {
        ResponseParser parser(options.limits);
        // A response begins with what the connection already holds.
        const auto startResponse = [&] {
            parser = ResponseParser(options.limits);
            const std::string pending = std::exchange(unread, {});
            feed(parser, pending);
        };
        startResponse();
        bool open = true;
        bool answered = false;
        while (true) {
            if (parser.done() && parser.status() == 100) {
                startResponse();
                continue;
            }
            if (parser.headerDone() && parser.status() / 100 != 2) {
                cookies.store(cookieUrl(address), parser.fieldValues("Set-Cookie"));
                close();
                throw HttpError("status " + std::to_string(parser.status()));
            }
            if (parser.done())
                break;
            if (!open) {
                if (!answered)
                    throw Unanswered("connection closed before the response");
                // A header cut by the close ends there: its status still counts.
                parser.finishOnClose();
                continue;
            }
            // The parser takes every byte up to the end of the response, incomplete lines too.
            if (const std::optional<std::size_t> got = receive(answered)) {
                answered = answered || *got > 0;
                feed(parser, std::string_view(chunk.get(), *got));
            } else {
                open = false;
            }
        }
        cookies.store(cookieUrl(address), parser.fieldValues("Set-Cookie"));
        if (!open || parser.mustClose())
            close();
        return parser;
    }

    QString get(const QString& line)
    {
        if (cancelled)
            throw HttpError("cancelled");
        const Address address = resolveAddress(line, previous ? &*previous : nullptr);
        // Later lines lean on this one, whether its fetch succeeds or not.
        previous = address;
        if (address.isHttps())
            throw HttpError("https is not supported");
        if (address.host.isEmpty())
            throw HttpError("no host in the address");
        if (address.port == 0)
            throw HttpError("port 0");

        const QByteArray request = requestBytes(address, cookies.headerFor(cookieUrl(address)));
        const bool reused = connectTo(address);
        try {
            return exchange(address, request);
        } catch (const Unanswered&) {
            // A close still in flight when the kept-alive connection was polled: the GET goes
            // once more, on a new connection. On a fresh one the server has seen the request.
            if (!reused)
                throw;
        }
        connectTo(address);
        return exchange(address, request);
    }

    QString exchange(const Address& address, const QByteArray& request)
    {
        try {
            send(request);
            const ResponseParser response = readResponse(address);
            return decodeBody(response.body(), response.field("Content-Type"));
        } catch (...) {
            // Whatever failed, the connection is in an unknown state.
            if (connected)
                close();
            throw;
        }
    }
};

HttpClient::HttpClient(HttpClientOptions options) : d_(std::make_unique<Impl>(std::move(options)))
{
}

HttpClient::~HttpClient()
{
    if (d_->connected)
        d_->close();
}

QString HttpClient::get(const QString& line)
{
    return d_->get(line);
}

QString HttpClient::addressOf(const QString& line) const
{
    try {
        return resolveAddress(line, d_->previous ? &*d_->previous : nullptr).toString();
    } catch (const HttpError&) {
        return line;
    }
}

void HttpClient::cancel()
{
    d_->cancelled = true;
    Impl* d = d_.get();
    asio::post(d->io, [d] {
        d->stream.cancel();
        d->resolver.cancel();
    });
}

} // namespace quarrix
