/*
 * Checks resolveAddress, which turns one line of text into the host header, request target and
 * port a fetch sends, optionally against an address resolved earlier. Each row first resolves its
 * base line on its own, then resolves the line under test against it. It then compares the three
 * outputs, or expects HttpError when the row gives no host header. A second test checks that the
 * https flag follows a relative line from its base, and that an empty host and port 0 resolve
 * without throwing.
 */
#include "Address.h"
#include "HttpError.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quarrix;

namespace {

struct Case {
    const char* previous; // a line resolved first, or nullptr
    const char16_t* line;
    const char* hostHeader; // nullptr: resolution fails
    const char* target;
    // Port the connection opens, which need not match the host header: ":080" keeps its spelling
    // in the header yet gives port 80, while ":80" is left out of the header altogether.
    int port;
};

TEST(ResolveAddress, LinesResolveAsTheClientSendsThem)
{
    // The rows read as rules. A '#' before any '?' drops the fragment, and one after it stays in
    // the query. Backslashes turn to '/' only before the '?'. Each non-ASCII character goes out as
    // one '?'. A relative line takes the base's directory, and ".." never climbs above the root. A
    // line with another scheme, or with a leading blank, keeps its own host but takes the base's
    // port; with no base, both fail.
    const Case cases[] = {
        // Absolute lines.
        {nullptr, u"http://example.test/list.txt", "example.test", "/list.txt", 80},
        {nullptr, u"http://example.test", "example.test", "/", 80},
        {nullptr, u"HTTP://example.test:8080/a", "example.test:8080", "/a", 8080},
        {nullptr, u"http://example.test:80/a", "example.test", "/a", 80},
        {nullptr, u"http://example.test:080/a", "example.test:080", "/a", 80},
        {nullptr, u"http://user:pw@example.test/a", "example.test", "/a", 80},
        {nullptr, u"http://example.test/a b/c d", "example.test", "/a b/c d", 80},
        {nullptr, u"http://example.test/p?q=1#frag", "example.test", "/p?q=1#frag", 80},
        {nullptr, u"http://example.test/p#frag", "example.test", "/p", 80},
        {nullptr, u"http://example.test/p#f?q", "example.test", "/p?q", 80},
        {nullptr, u"http://example.test/a\\b\\c?x\\y", "example.test", "/a/b/c?x\\y", 80},
        {nullptr, u"http:\\\\example.test\\a", "example.test", "/a", 80},
        {nullptr, u"http://example.test/\u00e9t\u00e9?\u0434=1", "example.test",
         "/?t??"
         "?=1",
         80},
        {nullptr, u"http://example.test/../a", "example.test", "/../a", 80},
        {nullptr, u"http://example.test:65535/", "example.test:65535", "/", 65535},
        {nullptr, u"http://example.test:65536/", nullptr, nullptr, 0},
        {nullptr, u"http://example.test:8o/", nullptr, nullptr, 0},
        // Relative lines against the previous fetch.
        {"http://h.test:81/dir/page", u"", "h.test:81", "/dir/", 81},
        {"http://h.test:81/dir/page", u"/root?x", "h.test:81", "/root?x", 81},
        {"http://h.test:81/dir/page", u"other", "h.test:81", "/dir/other", 81},
        {"http://h.test:81/dir/page", u"sub/x.html", "h.test:81", "/dir/sub/x.html", 81},
        {"http://h.test:81/dir/page", u"../up", "h.test:81", "/up", 81},
        {"http://h.test:81/a/b/c", u"../../x", "h.test:81", "/x", 81},
        {"http://h.test:81/a/b/c", u"..", "h.test:81", "/a/", 81},
        {"http://h.test:81/a/", u"../../../x", "h.test:81", "/x", 81},
        {"http://h.test:81/dir/page", u"proxy-site.test", "h.test:81", "/dir/proxy-site.test", 81},
        {"http://h.test:81/dir/page", u"?page=2", "h.test:81", "/dir/?page=2", 81},
        {"http://h.test/dir/", u"x\\y", "h.test", "/dir/x/y", 80},
        {nullptr, u"", nullptr, nullptr, 0},
        {nullptr, u"/list.txt", nullptr, nullptr, 0},
        {nullptr, u"example.test", nullptr, nullptr, 0},
        // Other schemes go out as plain HTTP to the host they name.
        {nullptr, u"ftp://files.test:2121/x", "files.test:2121", "/x", 2121},
        {"http://h.test:8080/", u"ftp://files.test/x", "files.test:8080", "/x", 8080},
        {"http://h.test:8080/", u" http://files.test/x", "files.test:8080", "/x", 8080},
        {nullptr, u"ftp://files.test/x", nullptr, nullptr, 0},
        {nullptr, u" http://files.test/x", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf16(c.line);
        SCOPED_TRACE(
            (QString::fromLatin1(c.previous ? c.previous : "-") + " | " + line).toStdString());
        // Each row starts with no base, so no row leans on another, and the base itself is
        // resolved with no earlier address.
        std::optional<Address> previous;
        if (c.previous)
            previous = resolveAddress(QString::fromLatin1(c.previous), nullptr);
        if (!c.hostHeader) {
            EXPECT_THROW(resolveAddress(line, previous ? &*previous : nullptr), HttpError);
            continue;
        }
        const Address a = resolveAddress(line, previous ? &*previous : nullptr);
        EXPECT_EQ(a.hostHeader(), QByteArray(c.hostHeader));
        EXPECT_EQ(a.target(), QByteArray(c.target));
        EXPECT_EQ(a.port, c.port);
    }
}

TEST(ResolveAddress, SchemeAndHostComeFromThePreviousFetch)
{
    const Address https = resolveAddress("https://secure.test/a/b", nullptr);
    EXPECT_TRUE(https.isHttps());
    EXPECT_TRUE(resolveAddress("c", &https).isHttps()) << "a relative line inherits https";
    EXPECT_FALSE(resolveAddress("http://plain.test/", &https).isHttps());

    // An empty host and port 0 both resolve without throwing; only what resolution yields is
    // checked here.
    const Address noHost = resolveAddress("http://:8080/x", nullptr);
    EXPECT_TRUE(noHost.host.isEmpty());
    EXPECT_EQ(resolveAddress("http://h.test:0/", nullptr).port, 0);
}

} // namespace
