#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quarrix {

// Where one line of the sites list is fetched from, after resolving it against the address
// of the previous fetch of the run.
struct Address {
    QString scheme;   // as written; only "http" (any case) is fetched
    QString host;     // as written, without user information
    QString portText; // as written, or the previous fetch's; "80" when none is given for http
    int port = 80;
    QString path;  // begins with "/"
    QString query; // everything after the first "?", "#" included; empty without a "?"
    bool hasQuery = false;

    bool isHttps() const;
    // The request target: path and query, every character beyond 7-bit ASCII as "?".
    QByteArray target() const;
    // The value of the Host header: the host, with ":port" unless the port text is "80".
    QByteArray hostHeader() const;
    // The directory of the path: everything up to and including its last "/".
    QString directory() const;
    // The address as a user reads it: scheme://host[:port]path[?query], the port left out
    // when it is 80.
    QString toString() const;
};

// Resolves a sites-list line, used exactly as written. previous is the address of the
// previous fetch of the run, or null. Throws HttpError when the line cannot be resolved.
Address resolveAddress(const QString& line, const Address* previous);

// Resolves the lines of one run in their order, each against the address of the line before
// it whose resolution succeeded, as a run's fetches lean on the previous fetch.
class LineResolver {
public:
    // Throws HttpError when the line cannot be resolved; the previous address then stays.
    Address next(const QString& line);
    // The address a line would resolve to now, without moving on.
    Address peek(const QString& line) const;

private:
    std::optional<Address> previous_;
};

// Characters beyond 7-bit ASCII become "?".
QByteArray toRequestAscii(const QString& text);

} // namespace quarrix
