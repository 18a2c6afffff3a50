#include "http/Address.h"

#include "http/HttpError.h"

#include <QStringList>

#include <algorithm>

namespace quarrix {

namespace {

constexpr QStringView kSeparator = u"://";

struct Parts {
    QString pathish; // before the first "?", without any "#" part, backslashes as "/"
    QString query;
    bool hasQuery = false;
};

// Splits off the query (after the first "?", sent whole) and drops a fragment before it.
Parts splitLine(const QString& line)
{
    Parts parts;
    const qsizetype q = line.indexOf(u'?');
    parts.pathish = q < 0 ? line : line.left(q);
    if (q >= 0) {
        parts.query = line.mid(q + 1);
        parts.hasQuery = true;
    }
    if (const qsizetype hash = parts.pathish.indexOf(u'#'); hash >= 0)
        parts.pathish.truncate(hash);
    parts.pathish.replace(u'\\', u'/');
    return parts;
}

// Joins a relative path to a directory; each ".." drops the segment before it.
QString joinPath(const QString& directory, const QString& relative)
{
    const QStringList pieces = (directory + relative).split(u'/');
    QStringList kept;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        if (piece == u"..") {
            if (kept.size() > 1) // never above the leading empty piece (the root)
                kept.removeLast();
            if (i == pieces.size() - 1)
                kept.append(QString()); // "a/.." names the directory: keep the final "/"
            continue;
        }
        kept.append(piece);
    }
    return kept.join(u'/');
}

// A port is digits and nothing else: a blank or a control character after it would go into
// the Host header.
int parsePort(const QString& text)
{
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    bool ok = false;
    const uint value = digits ? text.toUInt(&ok, 10) : 0;
    if (!ok || value > 65535)
        throw HttpError("invalid port \"" + text.toStdString() + "\"");
    return static_cast<int>(value);
}

bool hasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

bool Address::isHttps() const
{
    return scheme.compare(u"https", Qt::CaseInsensitive) == 0;
}

QByteArray Address::target() const
{
    QByteArray bytes = toRequestAscii(path);
    if (hasQuery)
        bytes += '?' + toRequestAscii(query);
    return bytes;
}

QByteArray Address::hostHeader() const
{
    QByteArray value = toRequestAscii(host);
    if (portText != u"80")
        value += ':' + toRequestAscii(portText);
    return value;
}

QString Address::directory() const
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString Address::toString() const
{
    QString text = scheme + QStringLiteral("://") + host;
    if (portText != u"80")
        text += u':' + portText;
    text += path;
    if (hasQuery)
        text += u'?' + query;
    return text;
}

Address LineResolver::next(const QString& line)
{
    previous_ = peek(line);
    return *previous_;
}

Address LineResolver::peek(const QString& line) const
{
    return resolveAddress(line, previous_ ? &*previous_ : nullptr);
}

QByteArray toRequestAscii(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        bytes[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    return bytes;
}

Address resolveAddress(const QString& line, const Address* previous)
{
    Parts parts = splitLine(line);
    Address address;
    address.query = parts.query;
    address.hasQuery = parts.hasQuery;

    const qsizetype separator = parts.pathish.indexOf(kSeparator);
    if (separator < 0) {
        // A bare host name, a relative path or an empty line: against the previous fetch.
        if (!previous)
            throw HttpError("no earlier address to resolve \"" + line.toStdString() + "\" against");
        address.scheme = previous->scheme;
        address.host = previous->host;
        address.portText = previous->portText;
        address.port = previous->port;
        if (parts.pathish.isEmpty())
            address.path = previous->directory();
        else if (parts.pathish.startsWith(u'/'))
            address.path = parts.pathish;
        else
            address.path = joinPath(previous->directory(), parts.pathish);
        return address;
    }

    address.scheme = parts.pathish.left(separator);
    const QString rest = parts.pathish.mid(separator + kSeparator.size());
    const qsizetype slash = rest.indexOf(u'/');
    QString authority = slash < 0 ? rest : rest.left(slash);
    address.path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
    // User information is never sent.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority.remove(0, at + 1);

    const qsizetype colon = authority.lastIndexOf(u':');
    address.host = colon < 0 ? authority : authority.left(colon);
    if (hasControl(address.host))
        throw HttpError("a control character in the host \"" + address.host.toStdString() + "\"");
    QString portText = colon < 0 ? QString() : authority.mid(colon + 1);

    const bool http = address.scheme.compare(u"http", Qt::CaseInsensitive) == 0;
    if (portText.isEmpty()) {
        if (http || address.isHttps()) {
            portText = address.isHttps() ? QStringLiteral("443") : QStringLiteral("80");
        } else {
            // Another scheme goes out as plain HTTP, on the previous fetch's port.
            if (!previous)
                throw HttpError("no port for \"" + line.toStdString() + "\" and no earlier fetch");
            portText = previous->portText;
        }
    }
    address.portText = portText;
    address.port = parsePort(portText);
    return address;
}

} // namespace quarrix
