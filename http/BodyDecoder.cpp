#include "http/BodyDecoder.h"

#include "http/HttpError.h"

#include <QStringDecoder>

#include <algorithm>

namespace quarrix {

namespace {

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
QByteArray charsetOf(const QByteArray& contentType)
{
    const QList<QByteArray> params = contentType.split(';');
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray p = params.at(i).trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq < 0 || p.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = p.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The encoding an XML document declares in <?xml ... encoding="..."?>; UTF-8 by default.
QByteArray declaredXmlEncoding(const QByteArray& body)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        return "UTF-8";
    if (body.startsWith("\xFF\xFE"))
        return "UTF-16LE";
    if (body.startsWith("\xFE\xFF"))
        return "UTF-16BE";
    const QByteArray head = body.left(1024);
    if (!head.startsWith("<?xml"))
        return "UTF-8";
    const qsizetype end = head.indexOf("?>");
    const QByteArray decl = head.left(end < 0 ? head.size() : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return "UTF-8";
    qsizetype i = decl.indexOf('=', at);
    if (i < 0)
        return "UTF-8";
    ++i;
    while (i < decl.size() && (decl.at(i) == ' ' || decl.at(i) == '\t'))
        ++i;
    if (i >= decl.size() || (decl.at(i) != '"' && decl.at(i) != '\''))
        return "UTF-8";
    const char quote = decl.at(i);
    const qsizetype close = decl.indexOf(quote, i + 1);
    return close < 0 ? QByteArray("UTF-8") : decl.mid(i + 1, close - i - 1);
}

// Decodes the body a piece at a time, asking between the pieces whether to go on: a large
// page in a slow encoding takes a third of a second, and Stop must not wait for it. A
// decoder keeps its state from one piece to the next, so a character cut by a piece's end
// comes out whole. No charset, or one unknown: every byte as the character of the same code.
QString decodeWith(const QByteArray& body, const QByteArray& charset,
                   const std::function<bool()>& stop)
{
    QStringDecoder decoder = charset.isEmpty() ? QStringDecoder(QStringConverter::Latin1)
                                               : QStringDecoder(charset.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringConverter::Latin1);
    // A decoder given an unreadable sequence cut in two gives one replacement character fewer
    // than for the whole, so a piece ends after a byte below 0x80: in the encodings that keep
    // ASCII such a byte never leaves a sequence open. Those of 16 and 32 bits, quick to decode
    // anyway, are decoded whole.
    const QByteArray name = QByteArray(decoder.name()).toUpper();
    const bool wide = name.startsWith("UTF-16") || name.startsWith("UTF-32") ||
                      name.startsWith("UCS") || name.startsWith("ISO-10646");
    const qsizetype size = body.size();
    const char* const bytes = body.constData();
    QString text(decoder.requiredSpace(size), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype at = 0; at < size;) {
        if (at > 0 && stop && stop())
            throw HttpError("cancelled");
        qsizetype end = wide ? size : std::min(at + kDecodePiece, size);
        while (end < size && static_cast<unsigned char>(bytes[end - 1]) >= 0x80)
            ++end;
        out = decoder.appendToBuffer(out, QByteArrayView(bytes + at, end - at));
        at = end;
    }
    text.truncate(out - text.constData());
    return text;
}

} // namespace

QString decodeBody(const QByteArray& body, const QByteArray& contentType,
                   const std::function<bool()>& stop)
{
    if (contentType.trimmed().isEmpty())
        return decodeWith(body, {}, stop);
    if (const QByteArray charset = charsetOf(contentType); !charset.isEmpty())
        return decodeWith(body, charset, stop);

    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type == "text/xml" || type == "text/xml-external-parsed-entity")
        return decodeWith(body, "US-ASCII", stop);
    if (type == "application/xml" || type == "application/xml-external-parsed-entity" ||
        type == "application/xml-dtd" || type.endsWith("+xml"))
        return decodeWith(body, declaredXmlEncoding(body), stop);
    return decodeWith(body, {}, stop);
}

} // namespace quarrix
