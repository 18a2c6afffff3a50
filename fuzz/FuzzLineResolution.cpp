// A sites-list line resolved against a previous one: only HttpError may come out, and what
// resolves never puts a control character or a line break into the request's first lines.
#include "http/Address.h"
#include "http/HttpError.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace quarrix;

namespace {

void check(const Address& a)
{
    const QByteArray host = a.hostHeader();
    for (const char c : host)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            std::abort();
    const QByteArray target = a.target();
    if (target.contains('\r') || target.contains('\n') || !target.startsWith('/'))
        std::abort();
    if (a.port < 0 || a.port > 65535)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two lines, as the list gives them: cut at the first line break; UTF-16 from bytes pairs
    // when the first byte is odd, so that every character can come.
    if (size < 1)
        return 0;
    QString text = data[0] & 1 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(data + 1),
                                                    static_cast<qsizetype>((size - 1) / 2))
                               : QString::fromLatin1(reinterpret_cast<const char*>(data + 1),
                                                     static_cast<qsizetype>(size - 1));
    for (QChar& c : text)
        if (c == u'\r')
            c = u'\n';
    const qsizetype cut = text.indexOf(u'\n');
    const QString first = cut < 0 ? text : text.left(cut);
    const QString second = cut < 0 ? QString() : text.mid(cut + 1).section(u'\n', 0, 0);
    try {
        LineResolver lines;
        check(lines.next(first));
        check(lines.next(second));
    } catch (const HttpError&) {
    }
    return 0;
}
