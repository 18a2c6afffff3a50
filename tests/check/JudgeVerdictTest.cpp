// What the checker makes of the judge's own part in an attempt: a find that is the judge, an
// answer the find gave itself, and the judge turning requests away for its caps (no verdict,
// asked again).
#include "check/CheckError.h"
#include "check/JudgeBusy.h"
#include "check/JudgeServer.h"
#include "check/ProxyChecker.h"
#include "tests/support/CheckAttempts.h"
#include "tests/support/RelayPort.h"
#include "tests/support/TestProxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace quarrix;
using quarrix::test::TestProxy;
using namespace std::chrono_literals;

namespace {

// A front for a judge on 127.0.0.1, as a port forwarder: each connection it accepts is
// relayed byte for byte to the judge, or turned away as the judge turns one away for its caps
// (busy(n) says, n counting from 0).
class JudgeFront {
public:
    JudgeFront(std::uint16_t judgePort, std::function<bool(int)> busy, const JudgeKey* key)
        : relay_(judgePort, [busy = std::move(busy), key](int n) -> std::optional<std::string> {
              if (!busy(n))
                  return std::nullopt;
              const std::string body = judgeBusyBody("127.0.0.1", key);
              return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          })
    {
    }
    std::uint16_t port() const { return relay_.port(); }
    std::string url() const { return "http://" + relay_.address().toStdString() + "/"; }

private:
    test::RelayPort relay_;
};

CheckSettings settingsFor(const std::string& url, std::optional<JudgeKey> key = std::nullopt)
{
    CheckSettings s;
    s.judge = parseJudgeUrl(url);
    s.protocols = {Protocol::Http};
    s.timeout = 10s;
    s.key = std::move(key);
    return s;
}

std::vector<CheckAttempt> check(ProxyChecker& checker, const std::vector<ProxyAddress>& finds,
                                const std::string& own)
{
    test::CheckAttempts attempts;
    EXPECT_TRUE(checker.run(finds, own, attempts));
    return attempts.all;
}

TEST(JudgeVerdict, AFindThatIsTheJudgeIsNotAskedAndSaysSo)
{
    JudgeServer judge{JudgeServer::Settings{}};
    TestProxy elite(TestProxy::Kind::Elite);
    CheckSettings s = settingsFor(judge.url());
    s.protocols = {Protocol::Http, Protocol::Socks5};
    ProxyChecker checker(s);
    const std::string own = checker.ownAddress();
    const std::vector<ProxyAddress> finds = {test::loopbackFind(judge.port()),
                                             test::loopbackFind(elite.port())};
    std::vector<CheckAttempt> got = check(checker, finds, own);
    ASSERT_EQ(got.size(), 4u);
    for (const CheckAttempt& a : got) {
        if (a.find != 0)
            continue;
        EXPECT_FALSE(a.live);
        EXPECT_EQ(a.reason, "the judge itself");
        EXPECT_TRUE(a.tries.empty()) << "no verdict on it";
    }
    const bool eliteLive = std::any_of(got.begin(), got.end(), [](const CheckAttempt& a) {
        return a.find == 1 && a.protocol == Protocol::Http && a.live;
    });
    EXPECT_TRUE(eliteLive);
}

TEST(JudgeVerdict, AFindThatIsTheJudgeIsPassedOverWhenDetecting)
{
    JudgeServer judge{JudgeServer::Settings{}};
    CheckSettings s = settingsFor(judge.url());
    s.detect = true;
    s.protocols = {Protocol::Http, Protocol::Https, Protocol::Socks4, Protocol::Socks5};
    ProxyChecker checker(s);
    std::vector<CheckAttempt> got =
        check(checker, {test::loopbackFind(judge.port())}, checker.ownAddress());
    ASSERT_EQ(got.size(), 4u);
    for (const CheckAttempt& a : got)
        EXPECT_EQ(a.reason, "the judge itself") << protocolName(a.protocol);
}

// The judge asked through a port forwarder in front of it, and the judge's own port given as a
// find: the find takes the absolute form from this checker and answers it itself, on the
// checker's own connection.
TEST(JudgeVerdict, AnAnswerTheFindGaveItselfIsNotForwarded)
{
    JudgeServer judge{JudgeServer::Settings{}};
    JudgeFront front(
        judge.port(), [](int) { return false; }, nullptr);
    TestProxy elite(TestProxy::Kind::Elite);
    ProxyChecker checker(settingsFor(front.url()));
    const std::string own = checker.ownAddress();
    ASSERT_EQ(own, "127.0.0.1");
    std::vector<CheckAttempt> got =
        check(checker, {test::loopbackFind(judge.port()), test::loopbackFind(elite.port())}, own);
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end(),
              [](const CheckAttempt& a, const CheckAttempt& b) { return a.find < b.find; });
    EXPECT_FALSE(got[0].live);
    EXPECT_EQ(got[0].reason, "not forwarded");
    EXPECT_TRUE(got[1].live) << got[1].reason;
}

// A proxy that passes the request line on unchanged sends the judge the absolute form; from
// another connection than the checker's it is forwarded, and live.
TEST(JudgeVerdict, TheAbsoluteFormPassedOnIsLive)
{
    JudgeServer judge{JudgeServer::Settings{}};
    // The forwarder stands for the proxy here: the checker's request reaches the judge
    // unchanged, on the forwarder's connection.
    JudgeFront forwarder(
        judge.port(), [](int) { return false; }, nullptr);
    ProxyChecker checker(settingsFor(judge.url()));
    const std::string own = checker.ownAddress();
    std::vector<CheckAttempt> got = check(checker, {test::loopbackFind(forwarder.port())}, own);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].live) << got[0].reason;
}

struct BusyCase {
    const char* name;
    std::function<bool(int)> busy; // by the front's connection number
    bool otherKey;                 // the refusals are signed with a key the checker does not hold
    bool ownAddressAsked;          // the direct ask gets through
    const char* reason;            // of the attempt; empty: live
    int triesMade;                 // tries with a verdict
};

class JudgeBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(JudgeBusy, IsAskedAgainAndNeverAVerdict)
{
    const BusyCase& c = GetParam();
    const JudgeKey key = JudgeKey::generate();
    const JudgeKey other = JudgeKey::generate();
    JudgeServer::Settings js;
    js.key = key;
    JudgeServer judge(js);
    JudgeFront front(judge.port(), c.busy, c.otherKey ? &other : &key);
    TestProxy elite(TestProxy::Kind::Elite);
    ProxyChecker checker(settingsFor(front.url(), key));
    std::string own;
    try {
        own = checker.ownAddress();
    } catch (const CheckError& e) {
        EXPECT_FALSE(c.ownAddressAsked) << e.what();
        EXPECT_NE(std::string(e.what()).find("judge busy"), std::string::npos) << e.what();
        return;
    }
    ASSERT_TRUE(c.ownAddressAsked);
    // Through the find to the front, which relays to the judge or turns it away.
    std::vector<CheckAttempt> got = check(checker, {test::loopbackFind(elite.port())}, own);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].live, std::string(c.reason).empty());
    EXPECT_EQ(got[0].reason, c.reason);
    EXPECT_EQ(int(got[0].tries.size()), c.triesMade);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeBusy,
    ::testing::Values(
        BusyCase{"TurnedAwayTwiceThenLive", [](int n) { return n == 1 || n == 2; }, false, true, "",
                 1},
        BusyCase{"DirectAskRetried", [](int n) { return n < 3; }, false, true, "", 1},
        BusyCase{"AlwaysBusyThroughTheFind", [](int n) { return n > 0; }, false, true, "judge busy",
                 0},
        BusyCase{"AlwaysBusy", [](int) { return true; }, false, false, "", 0},
        // A refusal the judge's key did not sign is a plain 503, and a verdict at once.
        BusyCase{"SignedWithAnotherKey", [](int n) { return n > 0; }, true, true, "status 503", 1}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
