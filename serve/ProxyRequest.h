#pragma once

#include "serve/Target.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrix {

// A request a client sends to the server as to an HTTP proxy that cannot be served: the
// status to answer with (400, 431) and why.
class ProxyRequestError : public std::runtime_error {
public:
    ProxyRequestError(int status, const std::string& reason)
        : std::runtime_error(reason), status_(status)
    {
    }
    int status() const { return status_; }

private:
    int status_;
};

// The head of a request to an HTTP proxy: CONNECT host:port for a tunnel, or a request in
// absolute form (http://host[:port]/path) to be sent on.
struct ProxyRequest {
    std::string method;
    int version = 11; // HTTP/1.1; 10 for HTTP/1.0, sent on as it came
    Target target;
    bool tunnel = false;
    std::string path; // the origin form, path and query, of a request sent on
    // The request's end-to-end fields, "Name: value\r\n" each: without the hop-by-hop ones
    // (Connection and those it names, Proxy-Connection, Keep-Alive, Proxy-Authorization,
    // Proxy-Authenticate, TE, Trailer, Upgrade). Transfer-Encoding and Content-Length stay:
    // the body is sent on as it comes.
    std::string fields; // without Host, which is the target's
    bool hasHost = false;
    // The body's framing: a length, or chunks; neither, no body.
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    // Whether bytes of a body are still to come when have of them are here.
    bool bodyToCome(std::size_t have) const { return chunked || contentLength.value_or(0) > have; }
    // Whether the client keeps its connection for another request: HTTP/1.1 unless it says
    // close, HTTP/1.0 when it says keep-alive (in Connection or Proxy-Connection).
    bool keepAlive = false;
    std::optional<std::string> proxyAuthorization; // its value, for the server's own check
    std::size_t headSize = 0;                      // the bytes of the head, its blank line too
};

// The head at the start of bytes: nothing while it is not whole. Throws ProxyRequestError: 431
// for a head of more than maxHead bytes, 400 for one that is no request, for the origin form
// (a proxy is asked in absolute form), for a scheme other than http, and for an IPv6 target.
std::optional<ProxyRequest> parseProxyRequest(std::string_view bytes, std::size_t maxHead);

// The head to send on: in absolute form to an HTTP proxy (with its login as
// Proxy-Authorization when given), in origin form over a tunnel or SOCKS; asking to close
// after the answer, its Host field the target's (as a proxy must set it).
std::string forwardedHead(const ProxyRequest& request, bool absoluteForm,
                          const std::string* proxyAuthorization = nullptr);

} // namespace quarrix
