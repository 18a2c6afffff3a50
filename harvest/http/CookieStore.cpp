/*
 * Keeps one run's cookies in a QNetworkCookieJar: store files every cookie of a response's
 * Set-Cookie values under that response's URL, and headerFor builds the Cookie header value a
 * later request to a URL sends.
 */
#include "CookieStore.h"

#include <QNetworkCookie>
#include <QUrl>

#include <algorithm>

namespace quarrix {

void CookieStore::store(const QUrl& url, const QList<QByteArray>& setCookieValues)
{
    QList<QNetworkCookie> cookies;
    for (const QByteArray& value : setCookieValues)
        cookies += QNetworkCookie::parseCookies(value);
    // Nothing to file when no value parsed.
    if (!cookies.isEmpty())
        jar_.setCookiesFromUrl(cookies, url);
}

QByteArray CookieStore::headerFor(const QUrl& url) const
{
    QList<QNetworkCookie> cookies = jar_.cookiesForUrl(url);
    // Longer paths first; the jar's own order is not a documented promise.
    std::stable_sort(cookies.begin(), cookies.end(),
                     [](const QNetworkCookie& a, const QNetworkCookie& b) {
                         return a.path().size() > b.path().size();
                     });
    QByteArray header;
    for (const QNetworkCookie& c : cookies) {
        if (!header.isEmpty())
            header += "; ";
        // Only name=value goes out; path, domain and expiry stay in the jar.
        header += c.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return header;
}

} // namespace quarrix
