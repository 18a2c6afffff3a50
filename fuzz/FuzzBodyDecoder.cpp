// A body decoded by its Content-Type, a MiB piece at a time: the same text as one decoder over
// the whole body.
#include "http/BodyDecoder.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

using namespace quarrix;

namespace {

constexpr const char* kCharsets[] = {"utf-8",      "windows-1251", "shift_jis", "gbk",  "koi8-r",
                                     "iso-8859-1", "utf-16le",     "euc-jp",    "big5", "no-such"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char* charset = kCharsets[data[0] % std::size(kCharsets)];
    // Small bodies repeated past a piece, so that characters stand across its end.
    QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (data[0] & 0x80 && !body.isEmpty())
        body = body.repeated(static_cast<qsizetype>(kDecodePiece / body.size() + 2));
    const QString text = decodeBody(body, QByteArray("text/html; charset=") + charset);
    QStringDecoder whole(charset);
    const QString expected =
        whole.isValid() ? QString(whole.decode(body)) : QString::fromLatin1(body);
    if (text != expected)
        std::abort();
    return 0;
}
