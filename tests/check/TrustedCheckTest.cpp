// Checks that fakes cannot pass: a judge that signs its answers, finds that reflect the
// request, replay an old answer, work once, alter the page or exit from another address;
// credentials given right, wrong or not at all; and each find's protocol found out.
#include "base/Failure.h"
#include "check/CheckError.h"
#include "check/JudgeKey.h"
#include "check/JudgeServer.h"
#include "check/ProxyChecker.h"
#include "tests/support/CheckAttempts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

using namespace quarrix;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;
using namespace std::chrono_literals;

namespace {

using Attempts = test::CheckAttempts;

JudgeServer::Settings keyed(const JudgeKey& key)
{
    JudgeServer::Settings s;
    s.key = key;
    return s;
}

class TrustedCheck : public ::testing::Test {
protected:
    CheckSettings settings(std::vector<Protocol> protocols, bool withKey = true)
    {
        CheckSettings s;
        s.judge = parseJudgeUrl(judge.url());
        s.protocols = std::move(protocols);
        s.timeout = 5s;
        if (withKey)
            s.key = key;
        return s;
    }

    // One attempt of each protocol at one find, the judge asked first as a check asks it.
    std::vector<CheckAttempt> check(CheckSettings s, quint16 port,
                                    const CredentialsByFind& login = {})
    {
        ProxyChecker checker(std::move(s));
        const std::string own = checker.ownAddress();
        Attempts attempts;
        EXPECT_TRUE(checker.run({test::loopbackFind(port)}, login, own, attempts));
        return attempts.all;
    }

    JudgeKey key = JudgeKey::generate();
    JudgeServer judge{keyed(key)};
};

TEST_F(TrustedCheck, OnlyTheJudgesSignedAnswerThroughAProxyIsLive)
{
    const struct {
        const char* name;
        Kind kind;
        Protocol protocol;
        bool withKey;
        const char* reason; // empty: live
        const char* exit;
    } cases[] = {
        {"a proxy", Kind::Elite, Protocol::Http, true, "", "127.0.0.1"},
        {"a proxy that exits elsewhere", Kind::OtherExit, Protocol::Http, true, "", "127.0.0.2"},
        {"its tunnel exits elsewhere too", Kind::OtherExit, Protocol::Https, true, "", "127.0.0.2"},
        {"SOCKS5", Kind::Socks5, Protocol::Socks5, true, "", "127.0.0.1"},
        // Reflecting the request shows the token, but no signature and no line of the judge.
        {"an echo server, with the key", Kind::Echo, Protocol::Http, true, "unsigned answer", ""},
        {"an echo server, without a key", Kind::Echo, Protocol::Http, false,
         "not the judge's answer", ""},
        // Its 200 to CONNECT comes with a body: no tunnel answers so.
        {"an echo server's tunnel", Kind::Echo, Protocol::Https, true,
         "CONNECT: bytes after the reply", ""},
        {"a page of its own", Kind::OwnPage, Protocol::Http, true, "not the judge's answer", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProxy proxy(c.kind);
        const std::vector<CheckAttempt> all =
            check(settings({c.protocol}, c.withKey), proxy.port());
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].live, *c.reason == '\0') << all[0].reason;
        EXPECT_EQ(all[0].reason, c.reason);
        EXPECT_EQ(all[0].exit, c.exit);
    }
}

TEST_F(TrustedCheck, TheJudgeCheckedAsAProxyIsNeverLive)
{
    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        const std::vector<CheckAttempt> all =
            check(settings({Protocol::Http, Protocol::Https}, withKey), judge.port());
        ASSERT_EQ(all.size(), 2u);
        std::set<std::string> reasons;
        for (const CheckAttempt& a : all) {
            EXPECT_FALSE(a.live);
            reasons.insert(a.reason);
        }
        // Passed over: asked as a proxy, the judge would answer the absolute form itself.
        EXPECT_EQ(reasons, std::set<std::string>{"the judge itself"});
        for (const CheckAttempt& a : all)
            EXPECT_TRUE(a.tries.empty());
    }
}

TEST_F(TrustedCheck, AJudgeThatDoesNotSignWithTheKeyIsRefusedBeforeAnyFind)
{
    CheckSettings s = settings({Protocol::Http});
    s.key = JudgeKey::generate();
    ProxyChecker checker(s);
    try {
        checker.ownAddress();
        ADD_FAILURE() << "a judge signing with another key was taken";
    } catch (const CheckError& e) {
        EXPECT_STREQ(e.what(), "its answer is not signed with this key");
    }
    JudgeServer unkeyed({});
    s.judge = parseJudgeUrl(unkeyed.url());
    s.integrity = true;
    ProxyChecker another(s);
    EXPECT_THROW(another.ownAddress(), CheckError) << "no signature at all";
}

TEST_F(TrustedCheck, ConfirmationsEachOnANewConnectionAndTheMedianTime)
{
    const struct {
        const char* name;
        Kind kind;
        int confirm;
        const char* reason;
        std::size_t tries;
    } cases[] = {
        {"a proxy, twice more", Kind::Elite, 2, "", 3},
        {"one that works once", Kind::WorksOnce, 1,
         "confirmation 1: read: connection closed before the response", 2},
        // The second answer is the first again: its token is the first request's.
        {"one that replays its first answer", Kind::Replay, 1,
         "confirmation 1: not the judge's answer", 2},
        {"a dead one is not asked again", Kind::Silent, 3, "read: timed out", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProxy proxy(c.kind);
        CheckSettings s = settings({Protocol::Http});
        s.confirm = c.confirm;
        s.timeout = c.kind == Kind::Silent ? 300ms : 5s;
        const std::vector<CheckAttempt> all = check(s, proxy.port());
        ASSERT_EQ(all.size(), 1u);
        const CheckAttempt& a = all[0];
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.live, *c.reason == '\0');
        ASSERT_EQ(a.tries.size(), c.tries);
        std::vector<std::int64_t> ms;
        for (const CheckTry& t : a.tries)
            ms.push_back(t.milliseconds);
        std::sort(ms.begin(), ms.end());
        if (a.live) {
            EXPECT_EQ(a.milliseconds, ms[1]) << "the median of three";
        }
        EXPECT_TRUE(a.tries.front().live || c.tries == 1);
    }
}

TEST_F(TrustedCheck, APageChangedOnTheWayIsAlteredAndTheLiveOneStaysLive)
{
    for (const auto& [kind, altered] : {std::pair{Kind::Elite, false}, {Kind::Injecting, true}}) {
        SCOPED_TRACE(altered);
        TestProxy proxy(kind);
        CheckSettings s = settings({Protocol::Http});
        s.integrity = true;
        const std::vector<CheckAttempt> all = check(s, proxy.port());
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(all[0].live) << all[0].reason;
        EXPECT_EQ(all[0].altered, altered);
    }
    // A page that does not come through is a find that does not work.
    TestProxy once(Kind::WorksOnce);
    CheckSettings s = settings({Protocol::Http});
    s.integrity = true;
    const std::vector<CheckAttempt> all = check(s, once.port());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].live);
    EXPECT_EQ(all[0].reason, "page: read: connection closed before the response");
}

TEST_F(TrustedCheck, CredentialsRightWrongOrMissing)
{
    const ProxyCredentials right{test::kTestUser, test::kTestPassword};
    const ProxyCredentials wrong{test::kTestUser, "guess"};
    const struct {
        const char* name;
        Kind kind;
        Protocol protocol;
        const ProxyCredentials* login;
        const char* reason;
    } cases[] = {
        {"http, right", Kind::HttpPassword, Protocol::Http, &right, ""},
        {"http, wrong", Kind::HttpPassword, Protocol::Http, &wrong, "credentials refused"},
        {"http, none", Kind::HttpPassword, Protocol::Http, nullptr, "needs credentials"},
        {"CONNECT, right", Kind::HttpPassword, Protocol::Https, &right, ""},
        {"CONNECT, wrong", Kind::HttpPassword, Protocol::Https, &wrong,
         "CONNECT: credentials refused"},
        {"CONNECT, none", Kind::HttpPassword, Protocol::Https, nullptr,
         "CONNECT: needs credentials"},
        {"socks5, right", Kind::Socks5Password, Protocol::Socks5, &right, ""},
        {"socks5, wrong", Kind::Socks5Password, Protocol::Socks5, &wrong,
         "socks5: credentials refused"},
        {"socks5, none", Kind::Socks5Password, Protocol::Socks5, nullptr,
         "socks5: no acceptable method"},
        {"socks5 without a password, given one", Kind::Socks5, Protocol::Socks5, &right, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProxy proxy(c.kind);
        CredentialsByFind login;
        if (c.login)
            login.emplace(0, *c.login);
        const std::vector<CheckAttempt> all = check(settings({c.protocol}), proxy.port(), login);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].reason, c.reason);
        EXPECT_EQ(all[0].live, *c.reason == '\0');
    }
}

// What the observer cannot take (a database found damaged while a record is made) ends the
// check and is thrown again, never swallowed with the attempts left unchecked.
TEST_F(TrustedCheck, AFailureOfTheObserverEndsTheCheckAndIsThrownAgain)
{
    class Failing final : public CheckObserver {
    public:
        void attemptDone(const CheckAttempt&) override
        {
            ++calls;
            throw Failure("records.db", "damaged");
        }
        int calls = 0;
    };
    TestProxy elite(Kind::Elite);
    CheckSettings s = settings({Protocol::Http});
    s.jobs = 2;
    ProxyChecker checker(s);
    const std::string own = checker.ownAddress();
    Failing observer;
    const std::vector<ProxyAddress> finds(5, test::loopbackFind(elite.port()));
    try {
        checker.run(finds, own, observer);
        ADD_FAILURE() << "the observer's failure was swallowed";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "records.db: damaged");
    }
    EXPECT_LE(observer.calls, 2) << "no attempt is reported after the failure but those in flight";
}

TEST_F(TrustedCheck, DetectionFindsTheSameLiveProtocolsWithFewerRequests)
{
    std::vector<std::unique_ptr<TestProxy>> proxies;
    std::vector<ProxyAddress> finds;
    for (const Kind k :
         {Kind::Elite, Kind::Connect, Kind::Socks4, Kind::Socks5, Kind::OtherExit, Kind::Silent}) {
        proxies.push_back(std::make_unique<TestProxy>(k));
        finds.push_back(test::loopbackFind(proxies.back()->port()));
    }
    finds.push_back(test::loopbackFind(test::unusedPort()));
    const std::vector<Protocol> all{Protocol::Http, Protocol::Https, Protocol::Socks4,
                                    Protocol::Socks5};
    const auto run = [&](bool detect, std::size_t& requests) {
        CheckSettings s = settings(all);
        s.detect = detect;
        s.timeout = 500ms;
        ProxyChecker checker(s);
        const std::string own = checker.ownAddress();
        Attempts attempts;
        EXPECT_TRUE(checker.run(finds, own, attempts));
        EXPECT_EQ(attempts.all.size(), finds.size() * all.size()) << "each protocol reported";
        std::set<std::pair<std::size_t, Protocol>> live;
        requests = 0;
        for (const CheckAttempt& a : attempts.all) {
            requests += a.tries.size();
            if (a.live)
                live.insert({a.find, a.protocol});
        }
        return live;
    };
    std::size_t everyRequest = 0;
    std::size_t detectedRequest = 0;
    const auto everyLive = run(false, everyRequest);
    const auto detectedLive = run(true, detectedRequest);
    const std::set<std::pair<std::size_t, Protocol>> expected = {
        {0, Protocol::Http},   {1, Protocol::Https}, {2, Protocol::Socks4},
        {3, Protocol::Socks5}, {4, Protocol::Http},  {4, Protocol::Https},
    };
    EXPECT_EQ(everyLive, expected);
    EXPECT_EQ(detectedLive, expected);
    EXPECT_EQ(everyRequest, finds.size() * all.size());
    // http proxies: GET and CONNECT; SOCKS: GET, SOCKS5, SOCKS4; silent and closed: GET.
    EXPECT_EQ(detectedRequest, 2u + 2 + 3 + 3 + 2 + 1 + 1);
}

} // namespace
