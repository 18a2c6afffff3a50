#pragma once

#include "http/ResponseParser.h"

#include <QString>

#include <chrono>
#include <memory>

namespace quarrix {

class CookieStore;
class HostResolver;
class PageCache;
struct Address;

// A read that waits longer than this for the server fails the fetch.
inline constexpr std::chrono::milliseconds kReadTimeout{30000};
// Redirects a client that follows them takes for one line; one more fails the line.
inline constexpr int kMaxRedirects = 5;

// The settings of a client. The defaults are the window's: plain HTTP, no redirect followed,
// connecting as long as the system waits.
struct HttpClientOptions {
    std::chrono::milliseconds readTimeout = kReadTimeout;
    // Zero: connecting waits as long as the system does.
    std::chrono::milliseconds connectTimeout{0};
    ResponseLimits limits = kDefaultResponseLimits;
    // Null: the system's resolver, for IPv4.
    std::shared_ptr<HostResolver> resolver;
    // Lines with the scheme https are fetched over TLS 1.2 or later, the server's certificate
    // checked against the system's trust store and the host name; otherwise they fail.
    bool https = false;
    // With https: take any certificate.
    bool insecure = false;
    // Redirects (301, 302, 303, 307, 308) followed for one line; 0: a redirect fails it.
    int maxRedirects = 0;
    // The run's cookies, when several clients share them; null: the client's own.
    std::shared_ptr<CookieStore> cookies;
    // Pages kept from earlier fetches, asked for again only if changed; null: none.
    std::shared_ptr<PageCache> cache;
};

// What the last fetch of a client got: its final status and the size of its body (of the kept
// body, when a 304 let the page cache's copy stand).
struct FetchDetails {
    int status = 0;
    qint64 bodyBytes = 0;
    bool cached = false;
};

// The HTTP client of one harvest run: HTTP/1.1 GET, one request at a time, one persistent
// IPv4 connection, the run's cookies. Every failure throws HttpError.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Fetches a sites-list line, resolved against the previous fetch, and returns the body
    // as text.
    QString get(const QString& line);
    // Fetches an address already resolved; the previous fetch is not changed.
    QString fetch(const Address& address);

    // The address a fetch of line would go to now, as a user reads it: the line resolved
    // against the previous fetch, or the line itself when it cannot be resolved.
    QString addressOf(const QString& line) const;

    const FetchDetails& lastFetch() const;

    // Closes the kept-alive connection, if any; not while a fetch is in progress.
    void disconnect();

    // From any thread: fails the fetch in progress at once, and every later one.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
