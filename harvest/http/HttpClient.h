#pragma once

#include "ResponseParser.h"

#include <QString>

#include <chrono>
#include <memory>

namespace quarrix {

class HostResolver;

// A read that waits longer than this for the server fails the fetch.
inline constexpr std::chrono::milliseconds kReadTimeout{30000};

struct HttpClientOptions {
    std::chrono::milliseconds readTimeout = kReadTimeout;
    ResponseLimits limits = kDefaultResponseLimits;
    // Null: the system's resolver, for IPv4.
    std::shared_ptr<HostResolver> resolver;
};

// The HTTP client of one harvest run: plain HTTP/1.1 GET, one request at a time, one
// persistent IPv4 connection, the run's cookies. Every failure throws HttpError.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Fetches a sites-list line, resolved against the previous fetch, and returns the body
    // as text.
    QString get(const QString& line);

    // The address a fetch of line would go to now, as a user reads it: the line resolved
    // against the previous fetch, or the line itself when it cannot be resolved.
    QString addressOf(const QString& line) const;

    // From any thread: fails the fetch in progress at once, and every later one.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
