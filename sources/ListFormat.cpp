#include "sources/ListFormat.h"

#include "base/Failure.h"

#include <QByteArray>

namespace quarrix {

std::optional<ListFormat> listFormatNamed(std::string_view word)
{
    if (word == "text" || word == "html")
        return ListFormat{};
    if (word == "base64")
        return ListFormat{ListFormat::Kind::Base64, std::nullopt};
    if (word.substr(0, 5) == "json:")
        return ListFormat{ListFormat::Kind::Json, JsonPath::parse(word.substr(5))};
    return std::nullopt;
}

namespace {

// The list a base64 body holds, in either alphabet, its line breaks and blanks passed over.
QString base64List(const QString& page)
{
    QByteArray bytes = page.toLatin1();
    bytes.removeIf([](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        const auto decoded = QByteArray::fromBase64Encoding(
            bytes, alphabet | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return QString::fromUtf8(*decoded);
    }
    throw Failure("base64", "the body is not base64");
}

} // namespace

QString listText(const ListFormat& format, const QString& page)
{
    switch (format.kind) {
    case ListFormat::Kind::Page:
        return page;
    case ListFormat::Kind::Base64:
        return base64List(page);
    case ListFormat::Kind::Json: {
        // A byte-order mark, decoded or read as Latin-1 bytes, is no part of the JSON.
        QString text = page;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        else if (text.startsWith(QStringLiteral("\u00EF\u00BB\u00BF")))
            text.remove(0, 3);
        return format.json->proxies(text.toUtf8());
    }
    }
    return page;
}

} // namespace quarrix
