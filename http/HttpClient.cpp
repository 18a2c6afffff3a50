// The only translation unit of the harvest that sees Asio and Beast; OpenSSL's own calls are in
// TlsSetup.cpp.
#include "http/HttpClient.h"
#include "http/PageCache.h"

#include "http/Address.h"
#include "http/BodyDecoder.h"
#include "http/CookieStore.h"
#include "http/HostResolver.h"
#include "http/HttpError.h"
#include "http/TlsSetup.h"

#include <QSet>
#include <QUrl>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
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
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Whether a request can ask if the kept page changed: it has a validator fit to send.
bool asksAbout(const KeptPage& kept)
{
    return (!kept.etag.isEmpty() && sendableValidator(kept.etag)) ||
           (!kept.lastModified.isEmpty() && sendableValidator(kept.lastModified));
}

QByteArray requestBytes(const Address& address, const QByteArray& cookie,
                        const KeptPage* kept = nullptr)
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
    if (kept && !kept->etag.isEmpty() && sendableValidator(kept->etag))
        request += "If-None-Match: " + kept->etag + "\r\n";
    if (kept && !kept->lastModified.isEmpty() && sendableValidator(kept->lastModified))
        request += "If-Modified-Since: " + kept->lastModified + "\r\n";
    request += "\r\n";
    return request;
}

QUrl cookieUrl(const Address& address)
{
    QUrl url;
    // The scheme the page came by, so that a Secure cookie goes back over TLS only.
    url.setScheme(address.isHttps() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(address.host);
    url.setPort(address.port);
    url.setPath(address.path, QUrl::TolerantMode);
    return url;
}

std::string causeOf(const error_code& ec)
{
    return ec == beast::error::timeout ? "timed out" : ec.message();
}

[[noreturn]] void fail(const char* stage, const error_code& ec)
{
    throw HttpError(stage, causeOf(ec));
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The connection ended before a byte of the response came: the server may never have seen
// the request.
class Unanswered : public HttpError {
public:
    using HttpError::HttpError;
};

} // namespace

struct HttpClient::Impl {
    explicit Impl(HttpClientOptions o) : options(std::move(o))
    {
        if (!options.cookies)
            options.cookies = std::make_shared<CookieStore>();
        if (options.https)
            tlsContext.emplace(newTlsClientContext(options.insecure));
    }

    HttpClientOptions options;
    asio::io_context io;
    beast::tcp_stream stream{io};
    tcp::resolver resolver{io};
    std::atomic<bool> cancelled = false;

    std::optional<ssl::context> tlsContext;
    // Over stream, while the connection is a TLS one.
    std::optional<ssl::stream<beast::tcp_stream&>> tls;

    bool connected = false;
    QString connectedHost;
    int connectedPort = 0;
    bool connectedTls = false;
    std::string unread; // bytes received and not parsed yet
    std::unique_ptr<char[]> chunk{new char[kReadChunk]};

    LineResolver lines;
    FetchDetails last;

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
        tls.reset();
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
        if (::poll(&p, 1, 0) == 0)
            return true;
        // Over TLS the server may send records of its own after a response (session tickets);
        // only a close makes the connection useless.
        return connectedTls && !(p.revents & (POLLRDHUP | POLLHUP | POLLERR));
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
        const bool overTls = address.isHttps();
        const bool same = connected && connectedPort == address.port && connectedTls == overTls &&
                          connectedHost.compare(address.host, Qt::CaseInsensitive) == 0;
        if (same && stillUsable())
            return true;
        if (connected)
            close();
        const std::vector<tcp::endpoint> targets = endpoints(address);
        error_code ec;
        if (options.connectTimeout.count() > 0)
            stream.expires_after(options.connectTimeout);
        else
            stream.expires_never(); // connecting waits as long as the system does
        stream.async_connect(targets, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
        run();
        if (ec) {
            close();
            fail("connect", ec);
        }
        // Reads try first and wait only when nothing has come.
        stream.socket().non_blocking(true, ec);
        connected = true;
        connectedHost = address.host;
        connectedPort = address.port;
        connectedTls = overTls;
        if (overTls)
            handshake(toRequestAscii(address.host).toStdString());
        return false;
    }

    void handshake(const std::string& host)
    {
        tls.emplace(stream, *tlsContext);
        expectTlsPeer(tls->native_handle(), host);
        error_code ec;
        stream.expires_after(options.readTimeout);
        tls->async_handshake(ssl::stream_base::client, [&](const error_code& e) { ec = e; });
        run();
        if (!ec)
            return;
        const std::string refused =
            options.insecure ? "" : certificateRefusal(tls->native_handle());
        close();
        if (!refused.empty())
            throw HttpError(kCertificateRefused, refused);
        fail("handshake", ec);
    }

    void send(const QByteArray& request)
    {
        const auto bytes =
            asio::buffer(request.constData(), static_cast<std::size_t>(request.size()));
        error_code ec;
        if (tls) {
            stream.expires_after(options.readTimeout);
            asio::async_write(*tls, bytes, [&](const error_code& e, std::size_t) { ec = e; });
            run();
        } else {
            // A request is a few hundred bytes and fits the socket's send buffer: written at
            // once, without a round through the event loop. Only what does not fit waits.
            const std::size_t sent = asio::write(stream.socket(), bytes, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                ec = {};
                stream.expires_after(options.readTimeout);
                asio::async_write(stream, asio::buffer(bytes + sent),
                                  [&](const error_code& e, std::size_t) { ec = e; });
                run();
            }
        }
        if (ec) {
            close();
            if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset)
                throw Unanswered("write", causeOf(ec));
            fail("write", ec);
        }
    }

    // Reads what has arrived into chunk: its size, or nothing when the server has closed the
    // connection. answered: some of the response has come already.
    std::optional<std::size_t> receive(bool answered)
    {
        if (cancelled)
            throw HttpError("cancelled");
        error_code ec;
        std::size_t got = 0;
        if (!tls) {
            // What has arrived already is taken at once, without a round through the event
            // loop; only a wait goes through it, for its time-out and for cancel.
            got = stream.socket().read_some(asio::buffer(chunk.get(), kReadChunk), ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again)
                return received(ec, got, answered);
            ec = {};
        }
        const auto done = [&](const error_code& e, std::size_t n) {
            ec = e;
            got = n;
        };
        stream.expires_after(options.readTimeout);
        if (tls)
            tls->async_read_some(asio::buffer(chunk.get(), kReadChunk), done);
        else
            stream.async_read_some(asio::buffer(chunk.get(), kReadChunk), done);
        run();
        return received(ec, got, answered);
    }

    std::optional<std::size_t> received(const error_code& ec, std::size_t got, bool answered)
    {
        // Many servers close a TLS connection without saying so first: a close all the same.
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated)
            return std::nullopt;
        if (ec) {
            close();
            if (!answered && ec == asio::error::connection_reset)
                throw Unanswered("read", causeOf(ec));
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

    // Reads one final response, skipping interim 100 replies. A status other than 2xx ends
    // the reading as soon as its header is in, and the connection with it.
    // asked: the request asked whether a kept page changed, so a 304 is an answer to it.
    ResponseParser readResponse(const Address& address, bool asked)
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
            // A 304 has no body: its connection may carry the next request.
            const bool notModified = asked && parser.status() == 304 && parser.done();
            if (parser.headerDone() && parser.status() / 100 != 2 && !notModified) {
                options.cookies->store(cookieUrl(address), parser.fieldValues("Set-Cookie"));
                close();
                return parser;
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
        options.cookies->store(cookieUrl(address), parser.fieldValues("Set-Cookie"));
        if (!open || parser.mustClose())
            close();
        return parser;
    }

    QString get(const QString& line)
    {
        if (cancelled)
            throw HttpError("cancelled");
        // Later lines lean on this one, whether its fetch succeeds or not.
        return fetch(lines.next(line));
    }

    // Follows the redirects of one line when asked to; finds come from the last page.
    QString fetch(Address address)
    {
        last = {};
        QSet<QString> seen;
        for (int hop = 0;; ++hop) {
            if (cancelled)
                throw HttpError("cancelled");
            std::optional<KeptPage> kept =
                options.cache ? options.cache->find(address.toString()) : std::nullopt;
            // Only a page that can be asked about is: a 304 answers nothing else.
            if (kept && !asksAbout(*kept))
                kept.reset();
            const ResponseParser response = fetchOnce(address, kept ? &*kept : nullptr);
            last.status = response.status();
            last.bodyBytes = response.body().size();
            const auto cancelledNow = [this] { return cancelled.load(); };
            if (response.status() == 304 && kept) {
                last.cached = true;
                last.bodyBytes = kept->body.size();
                options.cache->reused(address.toString());
                return decodeBody(kept->body, kept->contentType, cancelledNow);
            }
            if (response.status() / 100 == 2) {
                keepPage(address, response);
                return decodeBody(response.body(), response.field("Content-Type"), cancelledNow);
            }
            const QByteArray location = response.field("Location");
            if (options.maxRedirects == 0 || !isRedirect(response.status()) || location.isEmpty())
                throw HttpError("status " + std::to_string(response.status()));
            if (hop == options.maxRedirects)
                throw HttpError("more than " + std::to_string(options.maxRedirects) + " redirects");
            seen.insert(address.toString());
            address = redirectTarget(address, location);
            if (seen.contains(address.toString()))
                throw HttpError("redirect loop at " + address.toString().toStdString());
        }
    }

    // The Location of a redirect, resolved against the address that sent it.
    static Address redirectTarget(const Address& from, const QByteArray& location)
    {
        const QUrl base(from.toString(), QUrl::TolerantMode);
        const QUrl target = base.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
        if (!target.isValid() || target.host().isEmpty())
            throw HttpError("redirect to a bad address \"" + location.toStdString() + "\"");
        return resolveAddress(target.toString(QUrl::FullyEncoded), nullptr);
    }

    // A whole page that a later run can ask about goes to the cache.
    void keepPage(const Address& address, const ResponseParser& response)
    {
        if (!options.cache)
            return;
        KeptPage page{response.field("ETag"), response.field("Last-Modified"),
                      response.field("Content-Type"), response.body()};
        // A page cut short would stand for the whole one on every later 304.
        if (response.cutShort() || (page.etag.isEmpty() && page.lastModified.isEmpty()))
            options.cache->forget(address.toString());
        else
            options.cache->keep(address.toString(), page);
    }

    ResponseParser fetchOnce(const Address& address, const KeptPage* kept)
    {
        if (address.isHttps() && !options.https)
            throw HttpError("https is not supported");
        if (address.host.isEmpty())
            throw HttpError("no host in the address");
        if (address.port == 0)
            throw HttpError("port 0");

        const QByteArray request =
            requestBytes(address, options.cookies->headerFor(cookieUrl(address)), kept);
        const bool reused = connectTo(address);
        try {
            return exchange(address, request, kept != nullptr);
        } catch (const Unanswered&) {
            // A close still in flight when the kept-alive connection was polled: the GET goes
            // once more, on a new connection. On a fresh one the server has seen the request.
            if (!reused)
                throw;
        }
        connectTo(address);
        return exchange(address, request, kept != nullptr);
    }

    ResponseParser exchange(const Address& address, const QByteArray& request, bool asked)
    {
        try {
            send(request);
            return readResponse(address, asked);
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

QString HttpClient::fetch(const Address& address)
{
    return d_->fetch(address);
}

QString HttpClient::addressOf(const QString& line) const
{
    try {
        return d_->lines.peek(line).toString();
    } catch (const HttpError&) {
        return line;
    }
}

void HttpClient::disconnect()
{
    if (d_->connected)
        d_->close();
}

const FetchDetails& HttpClient::lastFetch() const
{
    return d_->last;
}

void HttpClient::cancel()
{
    d_->cancelled = true;
    Impl* d = d_.get();
    // Closed, not only cancelled: an exchange of several steps (a TLS handshake) starts its
    // next step after this runs, and that step must fail at once too.
    asio::post(d->io, [d] {
        error_code ignored;
        d->stream.socket().close(ignored);
        d->stream.cancel();
        d->resolver.cancel();
    });
}

} // namespace quarrix
