// Set-Cookie values of any bytes: what goes back in the Cookie header never holds a control
// character, so no header line can be slipped into a request.
#include "http/CookieStore.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

using namespace quarrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Each line is the value of one Set-Cookie field, as the response parser hands them on.
    QList<QByteArray> values;
    for (const QByteArray& v : bytes.split('\n'))
        values.append(v);
    CookieStore store;
    const QUrl page(QStringLiteral("http://127.0.0.1:8080/dir/page"));
    store.store(page, values);
    for (const char* path : {"/dir/page", "/", "/dir/other/x"}) {
        const QByteArray header = store.headerFor(
            QUrl(QStringLiteral("http://127.0.0.1:8080") + QString::fromLatin1(path)));
        for (const char c : header)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                std::abort();
    }
    return 0;
}
