#include "serve/ProxyRequest.h"

#include "serve/HttpFields.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
// GCC 12 under the address sanitizer takes an empty boost::optional that the parser returns
// for one that may be read uninitialized: a false alarm inside Beast.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <charconv>
#include <vector>

namespace quarrix {

namespace {

namespace http = boost::beast::http;

std::string_view view(boost::beast::string_view s)
{
    return {s.data(), s.size()};
}

// host:port of an authority; the port required unless a default is given.
Target authority(std::string_view text, std::optional<std::uint16_t> defaultPort)
{
    if (text.empty() || text.front() == '[')
        throw ProxyRequestError(400, text.empty() ? "no host" : "IPv6 targets are not served");
    if (text.find('@') != std::string_view::npos)
        throw ProxyRequestError(400, "a user part in the target");
    const std::size_t colon = text.rfind(':');
    Target t;
    t.host = std::string(text.substr(0, colon));
    if (colon == std::string_view::npos) {
        if (!defaultPort)
            throw ProxyRequestError(400, "no port");
        t.port = *defaultPort;
    } else {
        const std::string_view port = text.substr(colon + 1);
        unsigned n = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), n);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || n == 0 ||
            n > 65535)
            throw ProxyRequestError(400, "not a port: " + std::string(port));
        t.port = static_cast<std::uint16_t>(n);
    }
    // A name SOCKS5 can carry: at most 255 bytes.
    if (t.host.empty() || t.host.size() > 255 ||
        std::any_of(t.host.begin(), t.host.end(), [](char c) { return c <= ' ' || c > '~'; }))
        throw ProxyRequestError(400, "not a host");
    return t;
}

} // namespace

std::optional<ProxyRequest> parseProxyRequest(std::string_view bytes, std::size_t maxHead)
{
    // The parser is handed the head only once it is whole: what it makes of it cannot depend
    // on how the bytes were cut.
    const std::size_t end = bytes.substr(0, maxHead).find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= maxHead)
            throw ProxyRequestError(431,
                                    "a head of more than " + std::to_string(maxHead) + " bytes");
        return std::nullopt;
    }
    const std::string_view head = bytes.substr(0, end + 4);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(maxHead));
    // Only the head is held: a body of any length streams through the server's buffers.
    parser.body_limit(boost::none);
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec && ec != http::error::need_more)
        throw ProxyRequestError(400, "not a request: " + ec.message());
    if (!parser.is_header_done())
        throw ProxyRequestError(400, "not a request");
    const auto& message = parser.get();

    ProxyRequest r;
    r.headSize = head.size();
    r.method = std::string(view(message.method_string()));
    r.version = message.version() == 10 ? 10 : 11;
    const std::string_view target = view(message.target());
    if (message.method() == http::verb::connect) {
        r.tunnel = true;
        r.target = authority(target, std::nullopt);
    } else {
        constexpr std::string_view kScheme = "http://";
        const auto startsWith = [&](std::string_view prefix) {
            return target.size() >= prefix.size() &&
                   sameLetters(target.substr(0, prefix.size()), prefix);
        };
        if (!startsWith(kScheme))
            throw ProxyRequestError(400, startsWith("https://")
                                             ? "https targets go through CONNECT"
                                             : "not in absolute form (http://host/path)");
        const std::string_view rest = target.substr(kScheme.size());
        const std::size_t slash = std::min(rest.find_first_of("/?#"), rest.size());
        r.target = authority(rest.substr(0, slash), 80);
        r.path = std::string(rest.substr(slash));
        r.path = r.path.substr(0, r.path.find('#'));
        if (r.path.empty() || r.path.front() != '/')
            r.path.insert(0, "/");
    }
    std::vector<std::string> listed;
    std::vector<std::string> proxyListed; // of Proxy-Connection, which older clients send
    for (const auto& f : message) {
        if (sameLetters(view(f.name_string()), "connection"))
            for (std::string& n : connectionNames(view(f.value())))
                listed.push_back(std::move(n));
        if (sameLetters(view(f.name_string()), "proxy-connection"))
            for (std::string& n : connectionNames(view(f.value())))
                proxyListed.push_back(std::move(n));
    }
    const auto says = [&](const char* word) {
        return std::find(listed.begin(), listed.end(), word) != listed.end() ||
               std::find(proxyListed.begin(), proxyListed.end(), word) != proxyListed.end();
    };
    r.keepAlive = r.version == 11 ? !says("close") : says("keep-alive") && !says("close");
    // A framing field named as hop-by-hop: dropped, the body would be taken by the next hop
    // for a request of its own; kept, the client and this server disagree on what it meant.
    for (const std::vector<std::string>* names : {&listed, &proxyListed})
        for (const std::string& n : *names)
            if (framingField(n))
                throw ProxyRequestError(400, "Connection names " + n);
    std::size_t lengths = 0;
    for (const auto& f : message) {
        const std::string_view name = view(f.name_string());
        if (sameLetters(name, "proxy-authorization") && !r.proxyAuthorization)
            r.proxyAuthorization = std::string(view(f.value()));
        if (hopByHop(name, listed))
            continue;
        if (sameLetters(name, "host")) {
            r.hasHost = true;
            continue;
        }
        if (sameLetters(name, "transfer-encoding"))
            r.chunked = true; // any coding but none: read to the end, as chunks or the close
        if (sameLetters(name, "content-length")) {
            // Equal lengths twice are one length to some readers and a fault to others: the
            // judge refuses them, and so does this server.
            if (++lengths > 1)
                throw ProxyRequestError(400, "more than one Content-Length");
            const std::string_view value = view(f.value());
            std::uint64_t n = 0;
            const auto [last, error] =
                std::from_chars(value.data(), value.data() + value.size(), n);
            if (error != std::errc() || last != value.data() + value.size())
                throw ProxyRequestError(400, "not a length: " + std::string(value));
            r.contentLength = n;
        }
        r.fields.append(name).append(": ").append(view(f.value())).append("\r\n");
    }
    return r;
}

std::string forwardedHead(const ProxyRequest& r, bool absoluteForm,
                          const std::string* proxyAuthorization)
{
    std::string head = r.method + ' ';
    if (r.tunnel)
        head += r.target.toString();
    else if (absoluteForm)
        head += "http://" + r.target.toString() + r.path;
    else
        head += r.path;
    head += r.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    head += "Host: " + (r.target.port == 80 && !r.tunnel ? r.target.host : r.target.toString()) +
            "\r\n";
    head += r.fields;
    if (proxyAuthorization)
        head += "Proxy-Authorization: " + *proxyAuthorization + "\r\n";
    if (!r.tunnel)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

} // namespace quarrix
