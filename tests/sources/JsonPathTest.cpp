// The proxies of JSON pages, found along a path by a real JSON parser, whatever the layout.
#include "sources/JsonPath.h"
#include "base/Failure.h"
#include "sources/ListFormat.h"

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

TEST(JsonPath, TheNamedFieldsGiveOneProxyALine)
{
    const struct {
        const char* path;
        const char* page;
        const char* proxies;
    } cases[] = {
        {"data[].ip+data[].port",
         R"({"data":[{"ip":"1.2.3.4","port":"8080"},{"port":3128,"ip":"5.6.7.8"}],"total":2})",
         "1.2.3.4:8080\n5.6.7.8:3128\n"},
        {"proxies[].proxy", R"({"proxies":[{"proxy":"1.2.3.4:80"},{"proxy":"9.9.9.9:1080"}]})",
         "1.2.3.4:80\n9.9.9.9:1080\n"},
        // A page that is an array, and fields deeper in each element.
        {"[].addr.host+[].addr.port", R"([{"addr":{"host":"1.1.1.1","port":81}}])", "1.1.1.1:81\n"},
        // An array of texts.
        {"list[]", R"({"list":["2.2.2.2:82","3.3.3.3:83"]})", "2.2.2.2:82\n3.3.3.3:83\n"},
        // An element without one of the fields, or with one that is no text or whole number,
        // gives no proxy; the others still do.
        {"data[].ip+data[].port",
         R"({"data":[{"ip":"1.2.3.4"},{"ip":"4.4.4.4","port":8.5},{"ip":null,"port":1},)"
         R"({"ip":"5.5.5.5","port":85}]})",
         "5.5.5.5:85\n"},
        // Nested arrays: each group's elements.
        {"groups[].items[].ip+groups[].items[].port",
         R"({"groups":[{"items":[{"ip":"6.6.6.6","port":86}]},{"items":[{"ip":"7.7.7.7","port":87}]}]})",
         "6.6.6.6:86\n7.7.7.7:87\n"},
        {"data[].ip+data[].port", R"({"data":[]})", ""},
        // Text fields are kept as written: the matcher decides what is an address.
        {"p[]", R"({"p":["not an address","1.2.3.4:5"]})", "not an address\n1.2.3.4:5\n"},
        // A field holding a line break (which the parser lets through raw, too) is none: it
        // would pair the address after it with this port.
        {"d[].ip+d[].port",
         "{\"d\":[{\"ip\":\"1.1.1.1\\n2.2.2.2\",\"port\":80},"
         "{\"ip\":\"3.3.3.3\n4.4.4.4\",\"port\":81},{\"ip\":\"5.5.5.5\",\"port\":82}]}",
         "5.5.5.5:82\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(JsonPath::parse(c.path).proxies(c.page), QString::fromUtf8(c.proxies));
    }
}

TEST(JsonPath, APageThatIsNotJsonOrHasNothingWhereThePathBeginsFailsWithTheReason)
{
    const struct {
        const char* path;
        const char* page;
        const char* message;
    } cases[] = {
        {"data[].ip+data[].port", "1.2.3.4:80\n", "json: not JSON: illegal value at byte 1"},
        {"data[].ip+data[].port", R"({"data":[)", "json: not JSON: unterminated array at byte 9"},
        {"data[].ip+data[].port", R"({"items":[]})",
         "json:data[].ip+data[].port: no \"data\" in the page"},
        {"[].ip+[].port", R"({"data":[]})", "json:[].ip+[].port: the page is no array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        try {
            JsonPath::parse(c.path).proxies(c.page);
            ADD_FAILURE() << "read";
        } catch (const Failure& f) {
            EXPECT_STREQ(f.what(), c.message);
        }
    }
}

TEST(ListFormat, Base64OfAListIsDecodedInEitherAlphabet)
{
    const ListFormat base64 = *listFormatNamed("base64");
    const QByteArray list = "1.2.3.4:80\n5.6.7.8:1080\n\xff\xfe";
    // Wrapped at 76 characters, as encoders write it.
    EXPECT_EQ(listText(base64, QString::fromLatin1(list.toBase64() + "\r\n")),
              QString::fromUtf8(list));
    const QString wrapped = QString::fromLatin1(list.toBase64()).insert(8, "\n  ");
    EXPECT_EQ(listText(base64, wrapped), QString::fromUtf8(list));
    EXPECT_EQ(listText(base64, QString::fromLatin1(list.toBase64(QByteArray::Base64UrlEncoding))),
              QString::fromUtf8(list));
    try {
        listText(base64, "1.2.3.4:80\n");
        ADD_FAILURE() << "decoded";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "base64: the body is not base64");
    }
    // A byte-order mark before a JSON page, decoded or read as Latin-1 bytes, is passed over.
    const ListFormat json = *listFormatNamed("json:p[]");
    EXPECT_EQ(listText(json, QChar(0xFEFF) + QStringLiteral(R"({"p":["1.2.3.4:5"]})")),
              "1.2.3.4:5\n");
    EXPECT_EQ(listText(json, QString::fromLatin1("\xEF\xBB\xBF{\"p\":[\"1.2.3.4:5\"]}")),
              "1.2.3.4:5\n");
    // A page, a plain list: searched as they are.
    EXPECT_EQ(listText(*listFormatNamed("text"), "a 1.2.3.4:80"), "a 1.2.3.4:80");
    EXPECT_FALSE(listFormatNamed("xml"));
}

} // namespace
