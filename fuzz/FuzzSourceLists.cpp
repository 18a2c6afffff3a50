// A sources file's text and a list's body from a server, any bytes: the first line read as a
// sources file, whose words are used on the rest as a fetched body would be. Nothing crashes;
// every failure is a Failure; a JSON page gives at most a line per two bytes of it, and a base64
// body decodes to at most three bytes of four.
#include "base/Failure.h"
#include "sources/ListFormat.h"
#include "sources/SourceFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace quarrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype end = bytes.indexOf('\n');
    const QString first = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    const QByteArray body = end < 0 ? QByteArray() : bytes.mid(end + 1);
    std::vector<Source> sources;
    try {
        sources = parseSources(first);
    } catch (const Failure&) {
        return 0;
    }
    for (const Source& s : sources) {
        if (s.address.isEmpty())
            std::abort(); // a source always names an address
        try {
            const QString page = QString::fromLatin1(body);
            const QString text = listText(s.kind.format, page);
            if (s.kind.format.kind == ListFormat::Kind::Json &&
                text.count(QLatin1Char('\n')) > body.size() / 2 + 1)
                std::abort();
            if (s.kind.format.kind == ListFormat::Kind::Base64 &&
                text.toUtf8().size() > (body.size() / 4 + 1) * 3 * 3)
                std::abort(); // each byte decoded reads as at most one U+FFFD of 3 bytes
        } catch (const Failure&) {
        }
    }
    return 0;
}
