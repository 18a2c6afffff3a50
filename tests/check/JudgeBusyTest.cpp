// The judge's own refusal for its caps, told apart from anything a proxy may send.
#include "check/JudgeBusy.h"
#include "check/JudgeKey.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

const JudgeKey& key()
{
    static const JudgeKey k = JudgeKey::fromText(std::string(64, '1'));
    return k;
}

const JudgeKey& otherKey()
{
    static const JudgeKey k = JudgeKey::fromText(std::string(64, '2'));
    return k;
}

TEST(JudgeBusy, UnsignedIsTheAddressLineAlone)
{
    const std::string body = judgeBusyBody("127.0.0.5", nullptr);
    EXPECT_EQ(body, "JUDGE_BUSY = 127.0.0.5\n");
    EXPECT_TRUE(isJudgeBusy(body, nullptr));
    EXPECT_FALSE(isJudgeBusy(body, &key())) << "a checker with a key wants it signed";
}

TEST(JudgeBusy, SignedOverAnEmptyTokenTheAddressAndTheLine)
{
    const std::string body = judgeBusyBody("127.0.0.5", &key());
    const std::string line = "JUDGE_BUSY = 127.0.0.5\n";
    EXPECT_EQ(body, line + "JUDGE_SIGNATURE = " + key().sign("", "127.0.0.5", line) + "\n");
    EXPECT_TRUE(isJudgeBusy(body, &key()));
    EXPECT_TRUE(isJudgeBusy(body, nullptr)) << "without a key the line is enough";
}

TEST(JudgeBusy, OnlyWhatTheKeySignedIsRecognised)
{
    const std::string signedBody = judgeBusyBody("127.0.0.5", &key());
    const std::string signature = signedBody.substr(signedBody.find("JUDGE_SIGNATURE"));
    const std::string byOther = judgeBusyBody("127.0.0.5", &otherKey());
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"signed with another key", byOther},
        {"the address changed", "JUDGE_BUSY = 127.0.0.6\n" + signature},
        {"no signature", judgeBusyBody("127.0.0.5", nullptr)},
        {"an echo's signature over a token",
         "JUDGE_BUSY = 127.0.0.5\nJUDGE_SIGNATURE = " +
             key().sign("t", "127.0.0.5", "JUDGE_BUSY = 127.0.0.5\n") + "\n"},
        {"more after the signature", signedBody + "X\n"},
        {"something before", "X\n" + signedBody},
        {"the signature cut", signedBody.substr(0, signedBody.size() - 2) + "\n"},
        {"no final break", signedBody.substr(0, signedBody.size() - 1)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(isJudgeBusy(c.body, &key()));
    }
}

TEST(JudgeBusy, WithoutAKeyTheLineMustBeWholeAndFirst)
{
    const struct {
        std::string body;
        bool busy;
    } cases[] = {
        {"JUDGE_BUSY = 10.1.2.3\n", true},
        {judgeBusyBody("10.1.2.3", &otherKey()), true},
        {"JUDGE_BUSY = 10.1.2.3", false},
        {"JUDGE_BUSY = \n", false},
        {"JUDGE_BUSY = 10.1.2.3\r\n", false},
        {"JUDGE_BUSY 10.1.2.3\n", false},
        {"REMOTE_ADDR = 10.1.2.3\n", false},
        {"x JUDGE_BUSY = 10.1.2.3\n", false},
        {"JUDGE_BUSY = 10.1.2.3\nREMOTE_ADDR = 10.1.2.3\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(isJudgeBusy(c.body, nullptr), c.busy);
    }
}

} // namespace
