#include "http/CookieStore.h"

#include <QNetworkCookie>
#include <QUrl>

#include <algorithm>

namespace quarrix {

namespace {

// A control character would go back inside the Cookie header; a bare CR there starts a header
// line of the server's choosing.
bool hasControl(const QByteArray& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

} // namespace

void CookieStore::store(const QUrl& url, const QList<QByteArray>& setCookieValues)
{
    QList<QNetworkCookie> cookies;
    for (const QByteArray& value : setCookieValues)
        for (const QNetworkCookie& c : QNetworkCookie::parseCookies(value))
            if (!hasControl(c.name()) && !hasControl(c.value()))
                cookies += c;
    if (cookies.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    jar_.setCookiesFromUrl(cookies, url);
}

QByteArray CookieStore::headerFor(const QUrl& url) const
{
    QList<QNetworkCookie> cookies;
    {
        std::lock_guard lock(mutex_);
        cookies = jar_.cookiesForUrl(url);
    }
    // Longer paths first; the jar's own order is not a documented promise.
    std::stable_sort(cookies.begin(), cookies.end(),
                     [](const QNetworkCookie& a, const QNetworkCookie& b) {
                         return a.path().size() > b.path().size();
                     });
    QByteArray header;
    for (const QNetworkCookie& c : cookies) {
        if (!header.isEmpty())
            header += "; ";
        header += c.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return header;
}

} // namespace quarrix
