/*
 * Checks decodeBody, which turns a response body into text by the charset its Content-Type names
 * or implies, decoding in pieces of kDecodePiece bytes. The tests cover the choice of decoding,
 * bytes that cannot be read, characters split across piece boundaries, and a stop callback asked
 * between pieces. A stop makes decodeBody throw HttpError("cancelled").
 */
#include "http/BodyDecoder.h"

#include "http/HttpError.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

// The rows show the order of choice. A known charset parameter wins, matched in any case and with
// or without quotes. Text types without one, or with an unknown one, and a missing type all read
// as Latin-1, while text/xml reads as US-ASCII. XML media types follow their declaration, else
// UTF-8.
TEST(DecodeBody, ContentTypeChoosesTheDecoding)
{
    const QByteArray utf8 = "\xd0\x9f 1.2.3.4:80"; // "П 1.2.3.4:80" in UTF-8
    const QByteArray cp1251 = "\xcf 1.2.3.4:80";   // "П 1.2.3.4:80" in windows-1251
    const QByteArray latin = "\xe9 1.2.3.4:80";
    const QString pe = QString(QChar(0x041F)) + " 1.2.3.4:80";
    const struct {
        const char* name;
        QByteArray body;
        QByteArray contentType;
        QString text;
    } cases[] = {
        {"utf-8 charset", utf8, "text/html; charset=utf-8", pe},
        {"quoted charset, any case", utf8, "text/html; Charset=\"UTF-8\"", pe},
        {"windows-1251", cp1251, "text/html;charset=windows-1251", pe},
        {"koi8-r", "\xf0 1.2.3.4:80", "text/plain; charset=koi8-r", pe},
        {"text without charset is latin-1", latin, "text/html", QString::fromLatin1(latin)},
        {"no content type", latin, "", QString::fromLatin1(latin)},
        {"unknown charset", latin, "text/html; charset=no-such-thing", QString::fromLatin1(latin)},
        {"xml text type is us-ascii", "a 1.2.3.4:80", "text/xml", "a 1.2.3.4:80"},
        {"xml media type, declared", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\xcf",
         "application/xml",
         QString("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") + QChar(0x041F)},
        {"xml media type, undeclared is utf-8", "<x>\xd0\x9f</x>", "application/rss+xml",
         QString("<x>") + QChar(0x041F) + "</x>"},
        {"other type", latin, "application/octet-stream", QString::fromLatin1(latin)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeBody(c.body, c.contentType), c.text) << c.name;
}

// Bad UTF-8 bytes, and a byte above 0x7F under US-ASCII, must still leave the ASCII address text
// around them intact.
TEST(DecodeBody, UnreadableBytesNeverHarmTheAddresses)
{
    const QString text = decodeBody("\xff\xfe\x80 10.0.0.1:3128 \xc3", "text/html; charset=utf-8");
    EXPECT_TRUE(text.contains("10.0.0.1:3128"));
    EXPECT_TRUE(decodeBody("\x80 10.0.0.1:3128", "text/xml").contains("10.0.0.1:3128"));
}

TEST(DecodeBody, CharactersCutByAPieceComeOutWhole)
{
    // Bodies past a piece, whose characters of two and three bytes stand across the cut.
    const QString japanese = QString::fromUtf16(u"\u65e5\u672c 1.2.3.4:80 ");
    const struct {
        const char* charset;
        QByteArray unit;
    } cases[] = {
        {"utf-8", japanese.toUtf8()},
        {"shift_jis", QStringEncoder("shift_jis").encode(japanese)},
        {"utf-16le", QStringEncoder(QStringConverter::Utf16LE).encode(japanese)},
        {"iso-8859-1", "\xe9t\xe9 1.2.3.4:80 "},
        // Unreadable: a lead byte again and again, with no byte below 0x80 for MiBs (found by
        // the fuzzer: one replacement character was lost at the cut).
        {"utf-8", "\xe6"},
        {"utf-8", "1.2.3.4:80\xe6\xe6\x97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        ASSERT_FALSE(c.unit.isEmpty());
        const QByteArray body = c.unit.repeated(3 * kDecodePiece / c.unit.size() + 7);
        QStringDecoder whole(c.charset);
        ASSERT_TRUE(whole.isValid());
        const QString expected = whole.decode(body);
        // Compared with == inside EXPECT_TRUE, so a failure does not print strings many MiB long.
        EXPECT_TRUE(decodeBody(body, "text/html; charset=" + QByteArray(c.charset)) == expected);
    }
}

TEST(DecodeBody, AStopEndsTheDecodingBetweenPieces)
{
    const QByteArray body(4 * kDecodePiece, 'x');
    int asked = 0;
    // Stop comes while the second piece is decoded.
    const auto stop = [&] { return ++asked >= 2; };
    // A converter charset, no type and text without a charset take different decoding paths, and
    // each must honour the stop: the second ask must throw with nothing decoded after it.
    for (const QByteArray contentType : {"text/html; charset=shift_jis", "", "text/html"}) {
        SCOPED_TRACE(contentType.toStdString());
        asked = 0;
        try {
            decodeBody(body, contentType, stop);
            ADD_FAILURE() << "decoded to the end";
        } catch (const HttpError& e) {
            EXPECT_STREQ(e.what(), "cancelled");
        }
        EXPECT_EQ(asked, 2) << "not one piece more";
    }
    // A stop that never fires decodes all four pieces; each 'x' reads as one character per byte,
    // so the sizes match.
    EXPECT_EQ(decodeBody(body, "", [] { return false; }).size(), body.size());
}

} // namespace
