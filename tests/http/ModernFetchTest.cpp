// The client's settings beyond the window's: TLS, redirects, a connect time-out. Against
// servers on 127.0.0.1 with certificates made for the test.
#include "http/HostResolver.h"
#include "http/HttpClient.h"
#include "http/HttpError.h"
#include "tests/support/FetchFailure.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

using namespace quarrix;
using quarrix::test::failureOf;
using quarrix::test::ScriptedServer;
using quarrix::test::TestCertificates;
using Then = ScriptedServer::Then;

namespace {

// Trusts the given authorities, as a user does by setting SSL_CERT_FILE, for one test.
class TrustedAuthorities {
public:
    // Overwrites any value already set in the process, so the client built after this sees only
    // the given file until the destructor removes the variable.
    explicit TrustedAuthorities(const QString& file)
    {
        ::setenv("SSL_CERT_FILE", file.toLocal8Bit().constData(), 1);
    }
    ~TrustedAuthorities() { ::unsetenv("SSL_CERT_FILE"); }
    // Copies are deleted so that exactly one object unsets the variable when it goes out of scope.
    TrustedAuthorities(const TrustedAuthorities&) = delete;
    TrustedAuthorities& operator=(const TrustedAuthorities&) = delete;
};

// Every name is the loopback address, without DNS.
struct Loopback : HostResolver {
    // The name is ignored, so a URL naming localhost still reaches the test server, while the
    // certificate check uses the name from the URL, as the localhost-only cases below show.
    std::vector<std::string> resolve(const std::string&) override { return {"127.0.0.1"}; }
};

// The insecure flag is passed through; the failure cases show that it lets an untrusted authority
// through but not a peer that speaks plain HTTP.
HttpClientOptions tlsOptions(bool insecure = false)
{
    HttpClientOptions options;
    options.https = true;
    options.insecure = insecure;
    options.resolver = std::make_shared<Loopback>();
    return options;
}

TEST(TlsFetch, AVerifiedServerAnswersOverOneKeptConnection)
{
    const TestCertificates& certificates = TestCertificates::get();
    const test::TlsIdentity identity = certificates.loopback();
    ScriptedServer server(&identity);
    // Three pages queued on one TLS server, one per request below, so each get consumes the next
    // in order.
    server.page("1.1.1.1:1");
    server.page("2.2.2.2:2");
    server.page("3.3.3.3:3");
    TrustedAuthorities trust(certificates.authorityFile());
    HttpClient client(tlsOptions());
    EXPECT_EQ(client.get(server.url("/a")), "1.1.1.1:1");
    // A bare path resolves against the previous URL, so this goes to the same https server.
    EXPECT_EQ(client.get("/b"), "2.2.2.2:2") << "a relative line keeps the scheme";
    EXPECT_EQ(client.get(QStringLiteral("https://localhost:%1/c").arg(server.port())), "3.3.3.3:3");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Connection number 0 is the one the first request opened, so the second request reused it.
    EXPECT_EQ(requests[1].connection, 0) << "kept alive";
    // The Host line carries the name from the URL, localhost, not the address the resolver
    // returned.
    EXPECT_TRUE(requests[2].raw.startsWith("GET /c HTTP/1.1\r\nHost: localhost:"));
}

TEST(TlsFetch, FailuresNameTheirReason)
{
    const TestCertificates& certificates = TestCertificates::get();
    const test::TlsIdentity loopback = certificates.loopback();
    const test::TlsIdentity localhostOnly = certificates.localhostOnly();
    ScriptedServer trusted(&loopback);
    ScriptedServer byNameOnly(&localhostOnly);
    ScriptedServer plain;
    plain.greet("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const QString onPlainPort = QStringLiteral("https://127.0.0.1:%1/").arg(plain.port());

    // Each row chooses whether the test authority is trusted and whether insecure is set, and
    // expects either an error prefix or a page.
    const struct {
        const char* name;
        QString url;
        bool trustAuthority;
        bool insecure;
        const char* error; // nullptr: the page comes
    } cases[] = {
        {"authority not trusted", trusted.url(), false, false,
         "certificate verify failed: unable to get local issuer certificate"},
        {"not trusted but insecure", trusted.url(), false, true, nullptr},
        {"the address is not the certificate's", byNameOnly.url(), true, false,
         "certificate verify failed: IP address mismatch"},
        {"the name is the certificate's",
         QStringLiteral("https://localhost:%1/").arg(byNameOnly.port()), true, false, nullptr},
        {"plain HTTP on the port", onPlainPort, true, false, "handshake: "},
        {"plain HTTP, insecure", onPlainPort, true, true, "handshake: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both TLS servers queue a page every round, so whichever case succeeds finds one waiting.
        trusted.page("ok");
        byNameOnly.page("ok");
        // Declared inside the loop, so the variable is unset when each round ends and the next
        // case sets its own.
        std::optional<TrustedAuthorities> trust;
        // An empty store trusts nobody, whatever the system's holds.
        trust.emplace(c.trustAuthority ? certificates.authorityFile()
                                       : QStringLiteral("/dev/null"));
        // A new client per case, built after the store is set, so no connection or trust carries
        // over between rows.
        HttpClient client(tlsOptions(c.insecure));
        if (c.error) {
            const std::string error = failureOf(client, c.url);
            // rfind with position 0 tests for a prefix: "handshake: " matches any handshake
            // failure, whatever detail follows.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(failureOf(client, c.url), "no failure");
        }
    }
}

TEST(TlsFetch, AStalledHandshakeEndsByTheTimeOutOrByCancel)
{
    ScriptedServer silent; // takes the hello and never answers
    {
        // Insecure keeps certificate checks out of the way, so only the 300 ms read time-out can
        // end the stalled handshake.
        HttpClientOptions options = tlsOptions(true);
        options.readTimeout = std::chrono::milliseconds(300);
        HttpClient client(options);
        EXPECT_EQ(failureOf(client, QStringLiteral("https://127.0.0.1:%1/").arg(silent.port())),
                  "handshake: timed out");
    }
    // A cancel that did not reach the handshake would wait for this time-out, past the test's
    // own time limit.
    HttpClientOptions options = tlsOptions(true);
    options.readTimeout = std::chrono::hours(1);
    HttpClient client(options);
    std::string error;
    std::thread worker([&] {
        error = failureOf(client, QStringLiteral("https://127.0.0.1:%1/").arg(silent.port()));
    });
    // The first client above already made one connection, so a count of 2 means the worker's
    // client has connected and is waiting on the handshake.
    ASSERT_TRUE(silent.waitForConnections(2));
    // Called from this thread while the worker is blocked; the worker must come back with
    // "cancelled".
    client.cancel();
    worker.join();
    EXPECT_EQ(error, "cancelled");
}

TEST(TlsFetch, SecureCookiesGoOnlyOverTls)
{
    const TestCertificates& certificates = TestCertificates::get();
    const test::TlsIdentity identity = certificates.loopback();
    ScriptedServer secure(&identity);
    ScriptedServer plain;
    // The first secure response sets one Secure cookie and one plain cookie; the later responses
    // set none.
    secure.reply(ScriptedServer::ok("", "Set-Cookie: s=1; Secure; Path=/\r\n"
                                        "Set-Cookie: p=2; Path=/\r\n"));
    secure.page("");
    plain.page("");
    TrustedAuthorities trust(certificates.authorityFile());
    HttpClient client(tlsOptions());
    client.get(secure.url("/"));
    client.get(plain.url("/"));
    client.get(secure.url("/"));
    // The plain server saw one request, and only the cookie without Secure went with it.
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_TRUE(plain.requests()[0].raw.contains("\r\nCookie: p=2\r\n"))
        << plain.requests()[0].raw.toStdString();
    ASSERT_EQ(secure.requests().size(), 2u);
    const QByteArray back = secure.requests()[1].raw;
    // Either order of the two cookies is accepted.
    EXPECT_TRUE(back.contains("Cookie: s=1; p=2\r\n") || back.contains("Cookie: p=2; s=1\r\n"))
        << back.toStdString();
}

TEST(TlsFetch, WithoutTheSettingHttpsFailsAsTheWindowsDoes)
{
    ScriptedServer server;
    HttpClient client;
    EXPECT_EQ(failureOf(client, QStringLiteral("https://127.0.0.1:%1/").arg(server.port())),
              "https is not supported");
    // The failure comes before any connection is made.
    EXPECT_EQ(server.connections(), 0);
}

// The reason text is always "Moved", whatever the status, and the body is empty.
QByteArray redirect(int status, const QByteArray& location)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

TEST(Redirects, FollowedUpToFiveHopsToTheFinalPage)
{
    ScriptedServer server;
    ScriptedServer other;
    const QByteArray otherBase = other.url().toUtf8().chopped(1);
    // The chain runs /start 301, then relative "three?x=1" resolved against /dir/, then 303 to the
    // other server, then 307 with a scheme-relative URL back, then 308 to /final: five redirects,
    // the limit.
    server.route("/start", {redirect(301, "/dir/two")});
    server.route("/dir/two", {redirect(302, "three?x=1")});
    server.route("/dir/three?x=1", {redirect(303, otherBase + "/four")});
    other.route("/four",
                {redirect(307, "//127.0.0.1:" + QByteArray::number(server.port()) + "/five")});
    server.route("/five", {redirect(308, "/final")});
    server.route("/final", {ScriptedServer::ok("9.9.9.9:9")});
    // One more hop in front of the five-hop chain makes six, one past the limit.
    server.route("/six-hops", {redirect(301, "/start")});
    // The two routes point at each other; the loop is reported by the URL seen again, before the
    // hop count runs out.
    server.route("/loop", {redirect(302, "/loop2")});
    server.route("/loop2", {redirect(302, "/loop")});
    server.route("/no-location", {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"});
    server.route("/to-https", {redirect(301, "https://127.0.0.1:1/")});

    HttpClientOptions options;
    // The failure messages below show the limit is 5.
    options.maxRedirects = kMaxRedirects;
    HttpClient client(options);
    EXPECT_EQ(client.get(server.url("/start")), "9.9.9.9:9");
    EXPECT_EQ(client.lastFetch().status, 200);
    // A relative name resolves against the last URL fetched, the final page after the redirects.
    EXPECT_EQ(client.addressOf("x"), server.url("/x")) << "relative lines lean on the line";
    EXPECT_EQ(failureOf(client, server.url("/six-hops")), "more than 5 redirects");
    EXPECT_EQ(failureOf(client, server.url("/loop")),
              "redirect loop at " + server.url("/loop").toStdString());
    EXPECT_EQ(failureOf(client, server.url("/no-location")), "status 302");
    EXPECT_EQ(failureOf(client, server.url("/to-https")), "https is not supported");

    // A client without the redirect setting treats the first 301 as a failed status.
    HttpClient classic;
    EXPECT_EQ(failureOf(classic, server.url("/start")), "status 301");
}

TEST(ConnectTimeOut, BoundsAConnectThatHangs)
{
    // A listening socket whose queue is full: the system drops further handshakes, so a
    // connect waits until someone gives up.
    quint16 port = 0;
    const int listener = test::listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    // A backlog of 0 makes the queue fill almost at once.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    // Four non-blocking connects fill the queue; their results are ignored because they return
    // before the handshake ends.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(fd);
    }
    HttpClientOptions options;
    // The 300 ms connect time-out is the only thing that ends the hanging connect.
    options.connectTimeout = std::chrono::milliseconds(300);
    HttpClient client(options);
    EXPECT_EQ(failureOf(client, QStringLiteral("http://127.0.0.1:%1/").arg(port)),
              "connect: timed out");
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
}

} // namespace
