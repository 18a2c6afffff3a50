// The checker against proxies written for the tests and the tool's own judge, all on
// 127.0.0.1: liveness, protocol and anonymity of every kind of proxy, the time-out, the jobs at
// once, stop, and a judge that cannot be used.
#include "check/CheckError.h"
#include "check/JudgeServer.h"
#include "check/ProxyChecker.h"
#include "tests/support/CheckAttempts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestProxy.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using namespace quarrix;
using quarrix::test::OpenConnections;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;
using namespace std::chrono_literals;

namespace {

using Attempts = test::CheckAttempts;

class ProxyCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The https judge's certificate is checked against the test authority.
        const QByteArray authority = test::TestCertificates::get().authorityFile().toLocal8Bit();
        ::setenv("SSL_CERT_FILE", authority.constData(), 1);
    }

    JudgeServer& tlsJudge()
    {
        if (!tlsJudge_) {
            const test::TlsIdentity identity = test::TestCertificates::get().loopback();
            JudgeServer::Settings s;
            s.certificateFile = identity.certificateFile.toStdString();
            s.keyFile = identity.keyFile.toStdString();
            tlsJudge_.emplace(s);
        }
        return *tlsJudge_;
    }

    CheckSettings settings(const JudgeServer& by, std::vector<Protocol> protocols,
                           std::chrono::milliseconds timeout = 10s)
    {
        CheckSettings s;
        s.judge = parseJudgeUrl(by.url());
        s.protocols = std::move(protocols);
        s.timeout = timeout;
        return s;
    }

    JudgeServer judge{JudgeServer::Settings{}};
    std::optional<JudgeServer> tlsJudge_;
};

TEST_F(ProxyCheck, EveryKindOfProxyWithItsLivenessProtocolAndAnonymity)
{
    const std::optional<Kind> closed; // a port nothing listens on
    const auto live = [](Anonymity a) { return std::optional<Anonymity>(a); };
    const std::nullopt_t dead = std::nullopt;
    const struct {
        const char* name;
        std::optional<Kind> proxy;
        Protocol protocol;
        bool tlsJudge;
        std::optional<Anonymity> anonymity; // none: not live
        const char* reason;                 // when not live
        std::chrono::milliseconds timeout = 10s;
    } cases[] = {
        {"X-Forwarded-For us", Kind::Transparent, Protocol::Http, false,
         live(Anonymity::Transparent), ""},
        {"Via only", Kind::Anonymous, Protocol::Http, false, live(Anonymity::Anonymous), ""},
        {"nothing added", Kind::Elite, Protocol::Http, false, live(Anonymity::Elite), ""},
        {"X-Forwarded-For another address", Kind::OtherAddress, Protocol::Http, false,
         live(Anonymity::Anonymous), ""},
        {"a page of its own", Kind::OwnPage, Protocol::Http, false, dead, "not the judge's answer"},
        {"never answers", Kind::Silent, Protocol::Http, false, dead, "read: timed out", 300ms},
        {"closed port", closed, Protocol::Http, false, dead, "connect: Connection refused"},
        {"SOCKS4", Kind::Socks4, Protocol::Socks4, false, live(Anonymity::Elite), ""},
        {"SOCKS5", Kind::Socks5, Protocol::Socks5, false, live(Anonymity::Elite), ""},
        {"SOCKS5 to an https judge", Kind::Socks5, Protocol::Socks5, true, live(Anonymity::Elite),
         ""},
        {"CONNECT", Kind::Connect, Protocol::Https, false, live(Anonymity::Elite), ""},
        {"CONNECT to an https judge", Kind::Connect, Protocol::Https, true, live(Anonymity::Elite),
         ""},
        {"GET to a CONNECT-only proxy", Kind::Connect, Protocol::Http, false, dead, "status 405"},
        {"CONNECT to a GET-only proxy", Kind::Elite, Protocol::Https, false, dead,
         "CONNECT: status 405"},
        {"SOCKS4 to a SOCKS5 proxy", Kind::Socks5, Protocol::Socks4, false, dead,
         "socks4: connection closed"},
        {"SOCKS5 to a SOCKS4 proxy", Kind::Socks4, Protocol::Socks5, false, dead,
         "socks5: connection closed"},
        {"SOCKS5 to an HTTP proxy", Kind::Elite, Protocol::Socks5, false, dead,
         "socks5: connection closed"},
        {"SOCKS5 with a password", Kind::Socks5Password, Protocol::Socks5, false, dead,
         "socks5: no acceptable method"},
        {"SOCKS5, never answers", Kind::Silent, Protocol::Socks5, false, dead, "socks5: timed out",
         300ms},
        {"CONNECT, never answers", Kind::Silent, Protocol::Https, false, dead, "CONNECT: timed out",
         300ms},
        {"CONNECT, never answers, https judge", Kind::Silent, Protocol::Https, true, dead,
         "CONNECT: timed out", 300ms},
        {"closed port, SOCKS4", closed, Protocol::Socks4, false, dead,
         "connect: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TestProxy> proxy;
        if (c.proxy)
            proxy.emplace(*c.proxy);
        const std::vector<ProxyAddress> finds{
            test::loopbackFind(proxy ? proxy->port() : test::unusedPort())};
        ProxyChecker checker(settings(c.tlsJudge ? tlsJudge() : judge, {c.protocol}, c.timeout));
        const std::string own = checker.ownAddress();
        EXPECT_EQ(own, "127.0.0.1");
        Attempts attempts;
        ASSERT_TRUE(checker.run(finds, own, attempts));
        ASSERT_EQ(attempts.all.size(), 1u);
        const CheckAttempt& a = attempts.all.front();
        EXPECT_EQ(a.find, 0u);
        EXPECT_EQ(a.protocol, c.protocol);
        EXPECT_EQ(a.live, c.anonymity.has_value()) << a.reason;
        if (c.anonymity) {
            EXPECT_EQ(anonymityName(a.anonymity), std::string(anonymityName(*c.anonymity)));
        }
        EXPECT_EQ(a.reason, c.reason);
        if (c.timeout < 1s) {
            EXPECT_GE(a.milliseconds, c.timeout.count()) << "held until the time-out";
        }
    }
}

TEST_F(ProxyCheck, EachFindWithEachProtocol)
{
    TestProxy http(Kind::Elite);
    TestProxy socks(Kind::Socks5);
    ProxyChecker checker(settings(judge, {Protocol::Socks5, Protocol::Http}));
    Attempts attempts;
    ASSERT_TRUE(checker.run({test::loopbackFind(http.port()), test::loopbackFind(socks.port())},
                            "127.0.0.1", attempts));
    std::map<std::pair<std::size_t, Protocol>, bool> live;
    for (const CheckAttempt& a : attempts.all)
        live[{a.find, a.protocol}] = a.live;
    const std::map<std::pair<std::size_t, Protocol>, bool> expected = {
        {{0, Protocol::Socks5}, false},
        {{0, Protocol::Http}, true},
        {{1, Protocol::Socks5}, true},
        {{1, Protocol::Http}, false},
    };
    EXPECT_EQ(attempts.all.size(), 4u);
    EXPECT_EQ(live, expected);
}

TEST_F(ProxyCheck, NoMoreAttemptsAtOnceThanJobs)
{
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        const auto open = std::make_shared<OpenConnections>();
        std::vector<std::unique_ptr<TestProxy>> proxies;
        std::vector<ProxyAddress> finds;
        for (int i = 0; i < 6; ++i) {
            proxies.push_back(std::make_unique<TestProxy>(Kind::Silent, open));
            finds.push_back(test::loopbackFind(proxies.back()->port()));
        }
        CheckSettings s = settings(judge, {Protocol::Http}, 200ms);
        s.jobs = jobs;
        ProxyChecker checker(s);
        Attempts attempts;
        ASSERT_TRUE(checker.run(finds, "127.0.0.1", attempts));
        EXPECT_EQ(open->most(), jobs) << "as many as allowed, and no more";
        ASSERT_EQ(attempts.all.size(), finds.size());
        for (const CheckAttempt& a : attempts.all)
            EXPECT_EQ(a.reason, "read: timed out");
    }
}

TEST_F(ProxyCheck, StopEndsTheAttemptsInFlightAtOnce)
{
    const auto open = std::make_shared<OpenConnections>();
    TestProxy a(Kind::Silent, open);
    TestProxy b(Kind::Silent, open);
    TestProxy elite(Kind::Elite);
    // An hour each: only stop can end them within the test's time.
    ProxyChecker checker(settings(judge, {Protocol::Http}, std::chrono::hours(1)));
    Attempts attempts;
    std::thread stopper([&] {
        if (attempts.waitFor(1) && open->waitForOpen(2))
            checker.stop();
    });
    const bool completed =
        checker.run({test::loopbackFind(a.port()), test::loopbackFind(elite.port()),
                     test::loopbackFind(b.port())},
                    "127.0.0.1", attempts);
    stopper.join();
    EXPECT_FALSE(completed);
    ASSERT_EQ(attempts.all.size(), 1u) << "only the attempt that ended before";
    EXPECT_EQ(attempts.all.front().find, 1u);
    EXPECT_TRUE(attempts.all.front().live);
    EXPECT_THROW(checker.ownAddress(), CheckError) << "a stopped checker stays stopped";
}

TEST_F(ProxyCheck, AJudgeThatCannotBeUsedSaysWhy)
{
    test::ScriptedServer notAJudge;
    notAJudge.page("<html>hello</html>");
    test::ScriptedServer missing;
    const struct {
        const char* name;
        std::string url;
        bool insecure;
        const char* error;
    } cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/", false,
         "connect: Connection refused"},
        {"a page, not an echo", notAJudge.url("/").toStdString(), false,
         "its answer does not echo the request"},
        {"not found", missing.url("/judge").toStdString(), false, "status 404"},
        {"plain HTTP to a TLS judge", "http://127.0.0.1:" + std::to_string(tlsJudge().port()) + "/",
         false, "read: connection closed before the response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckSettings s;
        s.judge = parseJudgeUrl(c.url);
        s.timeout = 10s;
        ProxyChecker checker(s);
        try {
            checker.ownAddress();
            ADD_FAILURE() << "taken";
        } catch (const CheckError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(ProxyCheck, TheHttpsJudgeCertificateIsCheckedUnlessInsecure)
{
    const std::string url = tlsJudge().url();
    ::setenv("SSL_CERT_FILE", "/dev/null", 1);
    for (const bool insecure : {false, true}) {
        SCOPED_TRACE(insecure);
        CheckSettings s;
        s.judge = parseJudgeUrl(url);
        s.insecure = insecure;
        ProxyChecker checker(s);
        if (insecure) {
            EXPECT_EQ(checker.ownAddress(), "127.0.0.1");
            continue;
        }
        try {
            checker.ownAddress();
            ADD_FAILURE() << "an unknown certificate taken";
        } catch (const CheckError& e) {
            EXPECT_STREQ(e.what(),
                         "certificate verify failed: unable to get local issuer certificate");
        }
    }
    SetUpTestSuite();
}

} // namespace
