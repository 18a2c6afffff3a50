#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quarrix {

// A page as last fetched, with what its server gave to ask later whether it changed.
struct KeptPage {
    QByteArray etag;         // ETag, or empty
    QByteArray lastModified; // Last-Modified, or empty
    QByteArray contentType;
    QByteArray body;
};

// Where a client keeps the pages it fetched, so that a later run asks with If-None-Match or
// If-Modified-Since and takes the kept body when the server answers 304 Not Modified. Called from
// the fetching threads at once.
class PageCache {
public:
    virtual ~PageCache() = default;
    // The page kept for the address, if any.
    virtual std::optional<KeptPage> find(const QString& address) = 0;
    // A page fetched whole that has an ETag or a Last-Modified.
    virtual void keep(const QString& address, const KeptPage& page) = 0;
    // The kept page was reused: it is the newest there is.
    virtual void reused(const QString& address) = 0;
    // A new page came that cannot be kept (cut short, or nothing to ask with): the kept one is
    // out of date.
    virtual void forget(const QString& address) = 0;
};

// Whether a validator may be sent back in a request header: visible ASCII, blanks, at most
// 1024 bytes. Anything else (a line break above all) is not kept.
inline bool sendableValidator(const QByteArray& value)
{
    if (value.size() > 1024)
        return false;
    for (const char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') ||
            static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

} // namespace quarrix
