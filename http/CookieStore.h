#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookieJar>

#include <mutex>

class QUrl;

namespace quarrix {

// The cookies of one run, in memory only: what responses set goes back to matching hosts and
// paths, longer paths first; a Secure cookie only to an https address. Safe to share between
// the clients of one run.
class CookieStore {
public:
    void store(const QUrl& url, const QList<QByteArray>& setCookieValues);
    // The value of the Cookie header for url ("a=1; b=2"), or empty when none applies.
    QByteArray headerFor(const QUrl& url) const;

private:
    mutable std::mutex mutex_;
    QNetworkCookieJar jar_;
};

} // namespace quarrix
