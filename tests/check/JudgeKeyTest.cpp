// The judge's key, the signed echo and the page made from it, and the texts a check reads of
// a find's credentials and of a judge's own lines.
#include "check/JudgeKey.h"
#include "base/Failure.h"
#include "check/CheckError.h"
#include "check/JudgeEcho.h"
#include "check/JudgeRequest.h"
#include "check/ProxyAddress.h"
#include "check/ProxyHandshake.h"
#include "http/ResponseParser.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace quarrix;

namespace {

std::string answerTo(const std::string& request, const JudgeKey* key,
                     const std::string& remote = "127.0.0.5")
{
    JudgeRequest r(remote, {}, key);
    r.read(request);
    EXPECT_TRUE(r.done());
    return r.answer();
}

std::string bodyOf(const std::string& answer)
{
    ResponseParser p;
    p.feed(answer);
    return p.body().toStdString();
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(JudgeKeyText, SixtyFourHexDigitsRoundTrip)
{
    const JudgeKey key = JudgeKey::generate();
    EXPECT_EQ(key.text().size(), 64u);
    EXPECT_EQ(JudgeKey::fromText("  " + key.text() + "\n").text(), key.text());
    EXPECT_NE(JudgeKey::generate().text(), key.text()) << "each key its own";
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(63, 'a') + "g", key.text() + key.text()}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(JudgeKey::fromText(bad), CheckError);
    }
}

TEST(JudgeKeySignature, OverTheTokenTheAddressAndTheEchoUnderTheKeyOnly)
{
    const JudgeKey key = JudgeKey::fromText(std::string(64, '1'));
    const JudgeKey other = JudgeKey::fromText(std::string(64, '2'));
    const std::string echo = "X-Forwarded-For: 127.0.0.1\nREMOTE_ADDR = 127.0.0.5\n";
    const std::string signature = key.sign("token1", "127.0.0.5", echo);
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(key.verifies("token1", "127.0.0.5", echo, signature));
    EXPECT_FALSE(other.verifies("token1", "127.0.0.5", echo, signature)) << "another key";
    EXPECT_FALSE(key.verifies("token2", "127.0.0.5", echo, signature)) << "a stale token";
    EXPECT_FALSE(key.verifies("token1", "127.0.0.6", echo, signature)) << "another address";
    EXPECT_FALSE(key.verifies("token1", "127.0.0.5", echo.substr(27), signature))
        << "a forwarding header dropped";
    EXPECT_FALSE(key.verifies("token1", "127.0.0.5", echo, signature.substr(1))) << "cut short";
    // Where the token ends and the address begins is part of what is signed.
    EXPECT_NE(key.sign("token1", "127.0.0.5", ""), key.sign("token11", "27.0.0.5", ""));

    // An answer's body: the echo, then its signature as its last line.
    const std::string body = echo + "JUDGE_SIGNATURE = " + signature + "\n";
    EXPECT_TRUE(key.signs("token1", "127.0.0.5", body));
    EXPECT_FALSE(key.signs("token1", "127.0.0.5", "Via: x\n" + body)) << "a line put before";
    EXPECT_FALSE(key.signs("token1", "127.0.0.5", body + "Via: x\n")) << "a line put after";
    EXPECT_FALSE(key.signs("token1", "127.0.0.5", echo)) << "no signature";
    EXPECT_FALSE(key.signs("token1", "127.0.0.5", "")) << "nothing";
}

TEST(JudgeKeyPage, AboutSixteenKilobytesOfHtmlWithAScriptTheSameForTheSameKey)
{
    const JudgeKey key = JudgeKey::fromText(std::string(64, 'a'));
    const std::string page = key.page();
    EXPECT_GE(page.size(), 15u * 1024);
    EXPECT_LE(page.size(), 17u * 1024);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("</body>"), std::string::npos);
    EXPECT_EQ(page, JudgeKey::fromText(key.text()).page());
    EXPECT_NE(page, JudgeKey::fromText(std::string(64, 'b')).page());
}

TEST(JudgeKeyAnswer, TheEchoIsSignedAndThePageServedOnlyWithAKey)
{
    const JudgeKey key = JudgeKey::generate();
    const std::string request = "GET /?a=1&check=tok42 HTTP/1.1\r\nHost: j\r\n\r\n";
    const std::string body = bodyOf(answerTo(request, &key));
    const JudgeEcho signedEcho(body);
    ASSERT_EQ(signedEcho.remoteAddress(), "127.0.0.5");
    EXPECT_TRUE(signedEcho.ownField("judge-signature"));
    EXPECT_TRUE(key.signs("tok42", "127.0.0.5", body)) << body;
    EXPECT_FALSE(key.signs("tok43", "127.0.0.5", body));
    EXPECT_FALSE(JudgeEcho(bodyOf(answerTo(request, nullptr))).ownField("judge-signature"))
        << "no key, no signature";

    const std::string pageRequest = "GET /page HTTP/1.1\r\nHost: j\r\n\r\n";
    const std::string page = answerTo(pageRequest, &key);
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(bodyOf(page), key.page());
    EXPECT_NE(bodyOf(answerTo(pageRequest, nullptr)).find("GET /page HTTP/1.1"), std::string::npos)
        << "without a key, /page is echoed as any other path";
}

TEST(JudgeKeyFile, MadeWithMode0600WhenMissingAndReadWhenThere)
{
    // The echo of a long head is cut to its bound, the signature line kept whole within it.
    {
        const JudgeKey key = JudgeKey::generate();
        JudgeLimits limits;
        limits.maxEcho = 600;
        JudgeRequest r("127.0.0.5", limits, &key);
        r.read("GET /?check=t HTTP/1.1\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n");
        ASSERT_TRUE(r.done());
        const std::string body = bodyOf(r.answer());
        EXPECT_LE(body.size(), 600u);
        EXPECT_TRUE(key.signs("t", "127.0.0.5", body)) << body;
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath("judge.key").toStdString();
    const JudgeKey made = loadOrMakeJudgeKey(path);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(fileText(path), made.text() + "\n");
    EXPECT_EQ(loadOrMakeJudgeKey(path).text(), made.text()) << "read, not made again";
    EXPECT_EQ(readJudgeKey(path).text(), made.text());

    const std::string missing = dir.filePath("none.key").toStdString();
    EXPECT_THROW(readJudgeKey(missing), Failure);
    const std::string bad = dir.filePath("bad.key").toStdString();
    std::ofstream(bad) << "not a key\n";
    ::chmod(bad.c_str(), 0600);
    try {
        readJudgeKey(bad);
        ADD_FAILURE() << "a file that holds no key was read as one";
    } catch (const Failure& f) {
        EXPECT_EQ(f.stage(), bad);
        EXPECT_EQ(f.reason(), "not a judge key: 64 hex digits expected");
    }
    EXPECT_THROW(loadOrMakeJudgeKey(dir.filePath("no/such/dir.key").toStdString()), Failure);
    // A key others can read is no secret: refused, by the judge and by a check alike.
    ::chmod(path.c_str(), 0640);
    try {
        loadOrMakeJudgeKey(path);
        ADD_FAILURE() << "a key readable by others was taken";
    } catch (const Failure& f) {
        EXPECT_EQ(f.reason(), "readable by others: whoever reads it can sign answers (chmod 600)");
    }
    EXPECT_THROW(readJudgeKey(path), Failure);

    // Without a path: a new file of the temporary directory.
    ::setenv("TMPDIR", dir.path().toLocal8Bit().constData(), 1);
    std::string temporary;
    const JudgeKey fresh = makeJudgeKeyFile(temporary);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(temporary.rfind(dir.path().toStdString() + "/", 0), 0u) << temporary;
    EXPECT_EQ(modeOf(temporary), 0600u);
    EXPECT_EQ(readJudgeKey(temporary).text(), fresh.text());
}

TEST(ProxyLineText, AnAddressWithCredentialsInEitherForm)
{
    const struct {
        const char* line;
        const char* address; // nullptr: not a line of a find
        const char* user;
        const char* password;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1:8080", nullptr, nullptr},
        {"alice:s3cret@127.0.0.1:8080", "127.0.0.1:8080", "alice", "s3cret"},
        {"127.0.0.1:8080:alice:s3cret", "127.0.0.1:8080", "alice", "s3cret"},
        // The password may hold colons and "@": the user ends at the first colon, the
        // address follows the last "@".
        {"alice:a:b@c@127.0.0.1:80", "127.0.0.1:80", "alice", "a:b@c"},
        // Starting with ip:port and a colon, it is the second form whatever follows.
        {"127.0.0.1:80:u:p@127.0.0.2:81", "127.0.0.1:80", "u", "p@127.0.0.2:81"},
        {"127.0.0.1:80:alice:a:b@c", "127.0.0.1:80", "alice", "a:b@c"},
        {"alice@127.0.0.1:80", nullptr, nullptr, nullptr},
        {":pass@127.0.0.1:80", nullptr, nullptr, nullptr},
        {"alice:@127.0.0.1:80", nullptr, nullptr, nullptr},
        {"127.0.0.1:80:alice", nullptr, nullptr, nullptr},
        {"127.0.0.1:80::pass", nullptr, nullptr, nullptr},
        {"alice:pa\tss@127.0.0.1:80", nullptr, nullptr, nullptr},
        {"alice:pass@127.0.0.1:0", nullptr, nullptr, nullptr},
        {"alice:pass@300.0.0.1:80", nullptr, nullptr, nullptr},
        {"not a proxy", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ProxyLine> line = parseProxyLine(c.line);
        ASSERT_EQ(line.has_value(), c.address != nullptr);
        if (!line)
            continue;
        EXPECT_EQ(line->address.toString(), c.address);
        ASSERT_EQ(line->credentials.has_value(), c.user != nullptr);
        if (c.user) {
            EXPECT_EQ(line->credentials->user, c.user);
            EXPECT_EQ(line->credentials->password, c.password);
        }
    }
    const std::string longest(255, 'u');
    EXPECT_TRUE(parseProxyLine(longest + ":p@127.0.0.1:80"));
    EXPECT_FALSE(parseProxyLine(longest + "u:p@127.0.0.1:80")) << "a SOCKS5 user is 255 bytes";
}

TEST(CredentialBytes, BasicAuthorizationAndTheSocks5Login)
{
    // RFC 7617's example.
    EXPECT_EQ(basicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basicAuthorization({"a", "b"}), "Basic YTpi");
    EXPECT_EQ(basicAuthorization({"ab", "c"}), "Basic YWI6Yw==");
    EXPECT_EQ(socks5Login({"al", "pw!"}), std::string("\x01\x02"
                                                      "al\x03pw!",
                                                      8));
    EXPECT_EQ(socks5Greeting(true), std::string("\x05\x02\x00\x02", 4));
    const unsigned char granted[] = {1, 0};
    EXPECT_NO_THROW(checkSocks5LoginReply(granted));
    const unsigned char refused[] = {1, 1};
    try {
        checkSocks5LoginReply(refused);
        ADD_FAILURE() << "a refusal taken";
    } catch (const Failure& f) {
        EXPECT_EQ(f.reason(), "credentials refused");
    }
    JudgeUrl judge = parseJudgeUrl("http://127.0.0.1:9/");
    const ProxyCredentials login{"a", "b"};
    EXPECT_NE(
        judgeRequest(judge, "t", true, &login).find("\r\nProxy-Authorization: Basic YTpi\r\n"),
        std::string::npos);
    EXPECT_EQ(judgeRequest(judge, "t", false, &login).find("Proxy-Authorization"),
              std::string::npos)
        << "the judge is never sent the proxy's password";
    EXPECT_NE(connectRequest(judge, &login).find("\r\nProxy-Authorization: Basic YTpi\r\n"),
              std::string::npos);
}

TEST(JudgeEchoOwnLines, NoHeaderPassesForALineOfTheJudgesOwn)
{
    const JudgeEcho echo("GET / HTTP/1.1\n"
                         "REMOTE_ADDR: 10.9.9.9\n" // a header named like the judge's line
                         "X-Remote: 10.9.9.8\n"
                         "HTTP_REMOTE_ADDR = 10.9.9.7\n" // the same header, in the other form
                         "REMOTE_ADDR = 127.0.0.5\n"
                         "JUDGE_SIGNATURE = abc\n");
    EXPECT_EQ(echo.remoteAddress(), "127.0.0.5") << "the last of the judge's own";
    EXPECT_EQ(echo.ownField("judge-signature"), "abc");
    EXPECT_FALSE(echo.ownField("x-remote"));
    EXPECT_EQ(echo.ownNames(), (std::vector<std::string>{"remote-addr", "judge-signature"}));
    // A request reflected has the request's headers, none of the judge's own lines.
    EXPECT_TRUE(
        JudgeEcho("GET /?check=t HTTP/1.1\r\nHost: j\r\nUser-Agent: t\r\n\r\n").ownNames().empty());
}

TEST(JudgeEchoOwnLines, HeadersOfParticularProxiesThatTellTheClient)
{
    const struct {
        const char* header;
        Anonymity anonymity;
    } cases[] = {
        {"X-Tinyproxy: 127.0.0.1", Anonymity::Transparent},
        {"X-ProxyUser-Ip: 127.0.0.1", Anonymity::Transparent},
        {"WL-Proxy-Client-IP: 127.0.0.1", Anonymity::Transparent},
        {"CF-Connecting-IP: 127.0.0.1", Anonymity::Transparent},
        {"X-BlueCoat-Via: 1a2b3c", Anonymity::Anonymous},
        {"X-Forwarded-Server: proxy.local", Anonymity::Anonymous},
        {"X-Other: 127.0.0.1", Anonymity::Elite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(JudgeEcho(std::string(c.header) + "\n").anonymity("127.0.0.1"), c.anonymity);
    }
}

} // namespace
