/*
 * Checks resolveAddress, which turns one line of text into the host header, request target and
 * port a fetch sends, optionally against an address resolved earlier. Each row first resolves its
 * base line on its own, then resolves the line under test against it. It then compares host
 * header, target and port, or expects HttpError when the row gives no host header. Added rows pin
 * the port to digits only and keep control characters out of the host. A second test checks that
 * https follows a relative line and that an empty host and port 0 still resolve.
 */
#include "http/Address.h"
#include "http/HttpError.h"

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
    // in the header yet gives port 80, while ":80" is dropped from the header.
    int port;
};

TEST(ResolveAddress, LinesResolveAsTheClientSendsThem)
{
    const Case cases[] = {
        // Absolute lines.
        {nullptr, u"http://localhost/list.txt", "localhost", "/list.txt", 80},
        {nullptr, u"http://localhost", "localhost", "/", 80},
        {nullptr, u"HTTP://localhost:8080/a", "localhost:8080", "/a", 8080},
        {nullptr, u"http://localhost:80/a", "localhost", "/a", 80},
        {nullptr, u"http://localhost:080/a", "localhost:080", "/a", 80},
        {nullptr, u"http://user:pw@localhost/a", "localhost", "/a", 80},
        {nullptr, u"http://localhost/a b/c d", "localhost", "/a b/c d", 80},
        {nullptr, u"http://localhost/p?q=1#frag", "localhost", "/p?q=1#frag", 80},
        {nullptr, u"http://localhost/p#frag", "localhost", "/p", 80},
        {nullptr, u"http://localhost/p#f?q", "localhost", "/p?q", 80},
        {nullptr, u"http://localhost/a\\b\\c?x\\y", "localhost", "/a/b/c?x\\y", 80},
        {nullptr, u"http:\\\\localhost\\a", "localhost", "/a", 80},
        {nullptr, u"http://localhost/\u00e9t\u00e9?\u0434=1", "localhost",
         "/?t??"
         "?=1",
         80},
        {nullptr, u"http://localhost/../a", "localhost", "/../a", 80},
        {nullptr, u"http://localhost:65535/", "localhost:65535", "/", 65535},
        {nullptr, u"http://localhost:65536/", nullptr, nullptr, 0},
        {nullptr, u"http://localhost:8o/", nullptr, nullptr, 0},
        // The port is digits only: a blank, a tab or a NUL after it fails the line.
        {nullptr, u"http://127.0.0.1:8080 ", nullptr, nullptr, 0},
        {nullptr, u"http://127.0.0.1:8080\t/x", nullptr, nullptr, 0},
        {nullptr, u"http://127.0.0.1: 8080/x", nullptr, nullptr, 0},
        {nullptr, u"http://127.0.0.1:+80/", nullptr, nullptr, 0},
        // No control character reaches the Host header; blanks in the path go out as they are.
        {nullptr, u"http://127.0.0.1\t/x", nullptr, nullptr, 0},
        {nullptr, u"http://127.0.\u00010.1/x", nullptr, nullptr, 0},
        {nullptr, u"http://127.0.0.1/a\tb c", "127.0.0.1", "/a\tb c", 80},
        // Relative lines against the previous fetch.
        {"http://127.0.0.1:81/dir/page", u"", "127.0.0.1:81", "/dir/", 81},
        {"http://127.0.0.1:81/dir/page", u"/root?x", "127.0.0.1:81", "/root?x", 81},
        {"http://127.0.0.1:81/dir/page", u"other", "127.0.0.1:81", "/dir/other", 81},
        {"http://127.0.0.1:81/dir/page", u"sub/x.html", "127.0.0.1:81", "/dir/sub/x.html", 81},
        {"http://127.0.0.1:81/dir/page", u"../up", "127.0.0.1:81", "/up", 81},
        {"http://127.0.0.1:81/a/b/c", u"../../x", "127.0.0.1:81", "/x", 81},
        {"http://127.0.0.1:81/a/b/c", u"..", "127.0.0.1:81", "/a/", 81},
        {"http://127.0.0.1:81/a/", u"../../../x", "127.0.0.1:81", "/x", 81},
        {"http://127.0.0.1:81/dir/page", u"localhost", "127.0.0.1:81", "/dir/localhost", 81},
        {"http://127.0.0.1:81/dir/page", u"?page=2", "127.0.0.1:81", "/dir/?page=2", 81},
        {"http://127.0.0.1/dir/", u"x\\y", "127.0.0.1", "/dir/x/y", 80},
        {nullptr, u"", nullptr, nullptr, 0},
        {nullptr, u"/list.txt", nullptr, nullptr, 0},
        {nullptr, u"localhost", nullptr, nullptr, 0},
        // Other schemes go out as plain HTTP to the host they name.
        {nullptr, u"ftp://localhost:2121/x", "localhost:2121", "/x", 2121},
        {"http://127.0.0.1:8080/", u"ftp://localhost/x", "localhost:8080", "/x", 8080},
        {"http://127.0.0.1:8080/", u" http://localhost/x", "localhost:8080", "/x", 8080},
        {nullptr, u"ftp://localhost/x", nullptr, nullptr, 0},
        {nullptr, u" http://localhost/x", nullptr, nullptr, 0},
    };
    // Each row starts with no base, so rows never lean on one another; the base is resolved with
    // no earlier address.
    for (const Case& c : cases) {
        const QString line = QString::fromUtf16(c.line);
        // On any failure in this pass, the trace prints "base | line", with "-" when there is no
        // base.
        SCOPED_TRACE(
            (QString::fromLatin1(c.previous ? c.previous : "-") + " | " + line).toStdString());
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
    // The NUL case is built here, not in the table, because QString::fromUtf16 on a bare char16_t
    // pointer reads only up to the first zero, so a NUL in the table would simply end the line.
    EXPECT_THROW(resolveAddress(QStringLiteral("http://127.0.0.1:8080") + QChar(0), nullptr),
                 HttpError)
        << "a NUL after the port";
}

TEST(ResolveAddress, SchemeAndHostComeFromThePreviousFetch)
{
    const Address https = resolveAddress("https://localhost/a/b", nullptr);
    EXPECT_TRUE(https.isHttps());
    EXPECT_TRUE(resolveAddress("c", &https).isHttps()) << "a relative line inherits https";
    EXPECT_FALSE(resolveAddress("http://127.0.0.1/", &https).isHttps());

    // An empty host and port 0 both resolve without throwing; only the outcome of resolution is
    // checked.
    const Address noHost = resolveAddress("http://:8080/x", nullptr);
    EXPECT_TRUE(noHost.host.isEmpty());
    EXPECT_EQ(resolveAddress("http://127.0.0.1:0/", nullptr).port, 0);
}

} // namespace
