// The lines of a sources file: words, addresses, comments, and the lines that cannot be read.
#include "sources/SourceFile.h"
#include "base/Failure.h"

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

using Kind = ListFormat::Kind;

struct Line {
    const char* text;
    const char* protocol;
    Kind format;
    const char* address;
};

TEST(SourceFile, WordsBeforeTheAddressSayItsProtocolAndFormat)
{
    const Line lines[] = {
        {"http://127.0.0.1/a.txt", "", Kind::Page, "http://127.0.0.1/a.txt"},
        {"socks5 http://127.0.0.1/s5.txt", "socks5", Kind::Page, "http://127.0.0.1/s5.txt"},
        {"socks4\ttext   http://127.0.0.1/s4.txt ", "socks4", Kind::Page,
         "http://127.0.0.1/s4.txt"},
        {"https html http://127.0.0.1/p.html", "https", Kind::Page, "http://127.0.0.1/p.html"},
        {"base64 http://127.0.0.1/sub", "", Kind::Base64, "http://127.0.0.1/sub"},
        {"http json:data[].ip+data[].port http://127.0.0.1/api", "http", Kind::Json,
         "http://127.0.0.1/api"},
        // A line without words stays as a sites file's line: blanks and all.
        {" http://127.0.0.1/x y", "", Kind::Page, " http://127.0.0.1/x y"},
        {"page2.html", "", Kind::Page, "page2.html"},
        // A protocol word alone is an address, as it would be in a sites file.
        {"http", "", Kind::Page, "http"},
        // Any blank parts the words, as any is trimmed off the address.
        {"socks5\f\vhttp://127.0.0.1/ff\f", "socks5", Kind::Page, "http://127.0.0.1/ff"},
        {"socks5 \f", "", Kind::Page, "socks5 \f"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.text);
        const std::vector<Source> sources = parseSources(QString::fromUtf8(l.text));
        ASSERT_EQ(sources.size(), 1U);
        EXPECT_EQ(sources[0].lineNumber, 1);
        EXPECT_EQ(sources[0].kind.protocol, l.protocol);
        EXPECT_EQ(sources[0].kind.format.kind, l.format);
        EXPECT_EQ(sources[0].address, QString::fromUtf8(l.address));
    }
}

TEST(SourceFile, CommentsAndBlankLinesArePassedOverAndLinesKeepTheirNumbers)
{
    // Lines end as a sites file's do: LF, CR LF, a lone CR; nothing after a NUL.
    const std::vector<Source> sources =
        parseSources(QString::fromUtf8(
                         "# lists\r\n\r\nhttp http://127.0.0.1/1\r   # indented\n\t\nsocks5 /2\n") +
                     QChar(u'\0') + "socks4 /3\n");
    ASSERT_EQ(sources.size(), 2U);
    EXPECT_EQ(sources[0].lineNumber, 3);
    EXPECT_EQ(sources[0].address, "http://127.0.0.1/1");
    EXPECT_EQ(sources[1].lineNumber, 6);
    EXPECT_EQ(sources[1].kind.protocol, "socks5");
    EXPECT_EQ(sources[1].address, "/2");
}

TEST(SourceFile, ALineThatCannotBeReadIsNamedByItsNumber)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"socks6 text http://127.0.0.1/", "3: unknown word 'socks6' (http, https, socks4, socks5, "
                                          "text, html, base64 or json:PATH)"},
        {"http xml http://127.0.0.1/", "3: unknown word 'xml' (http, https, socks4, socks5, text, "
                                       "html, base64 or json:PATH)"},
        {"json: http://127.0.0.1/", "3: json:: no path after json:"},
        {"json:data[ http://127.0.0.1/",
         "3: json:data[: a step is a name, or a name followed by []"},
        {"json:a..b http://127.0.0.1/", "3: json:a..b: an empty step"},
        {"json:a+b+c http://127.0.0.1/", "3: json:a+b+c: at most two fields, ADDRESS+PORT"},
        {"http text", "3: no address after the words"},
        {"socks5 base64", "3: no address after the words"},
        {"socks5 json:proxies[].proxy", "3: no address after the words"},
        {"socks5 https://127.0.0.1/a.txt # mirror",
         "3: more than one address after the words (a comment is a line of its own)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseSources(QString::fromUtf8("# one\nhttp://127.0.0.1/ok\n") +
                         QString::fromUtf8(c.text));
            ADD_FAILURE() << "read";
        } catch (const Failure& f) {
            EXPECT_STREQ(f.what(), c.message);
        }
    }
}

} // namespace
