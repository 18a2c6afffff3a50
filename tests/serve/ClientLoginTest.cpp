// A client's login as the server reads it: the user name and password of an HTTP Basic
// value, and the words after the account in a user name.
#include "serve/ClientLogin.h"

#include <gtest/gtest.h>

using namespace quarrix;

namespace {

TEST(ClientLogin, ABasicValueGivesItsUserAndPassword)
{
    const struct {
        const char* value;
        std::optional<std::pair<std::string, std::string>> login;
    } cases[] = {
        {"Basic YWxpY2U6czNjcmV0", std::pair<std::string, std::string>{"alice", "s3cret"}},
        {"basic  YWxpY2U6czNjcmV0 ", std::pair<std::string, std::string>{"alice", "s3cret"}},
        {"Basic YTpiOmM=", std::pair<std::string, std::string>{"a", "b:c"}}, // "a:b:c"
        {"Basic Og==", std::pair<std::string, std::string>{"", ""}},
        {"Basic YWxpY2U=", std::nullopt}, // no colon
        {"Basic YW*j", std::nullopt},     // not base64
        {"Basic Y", std::nullopt},        // a digit alone holds no byte
        {"Bearer YWxpY2U6czNjcmV0", std::nullopt},
        {"Basic", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ProxyCredentials> got = parseBasicAuthorization(c.value);
        ASSERT_EQ(got.has_value(), c.login.has_value());
        if (got) {
            EXPECT_EQ(got->user, c.login->first);
            EXPECT_EQ(got->password, c.login->second);
        }
    }
}

TEST(ClientLogin, TheWordsAfterTheAccountAskForASessionAndACountry)
{
    const struct {
        const char* user;
        const char* account;
        bool accepted;
        const char* session;
        const char* country;
    } cases[] = {
        {"session-abc", "", true, "abc", ""},
        {"country-de", "", true, "", "DE"},
        {"Country-De-Session-X1", "", true, "X1", "DE"},
        {"", "", true, "", ""},
        {"bob", "bob", true, "", ""},
        {"bob-session-7", "bob", true, "7", ""},
        {"my-name-country-fr", "my-name", true, "", "FR"},
        {"bob-country-deu", "bob", false, "", ""},
        {"bob-country-1a", "bob", false, "", ""},
        {"bob-session", "bob", false, "", ""},
        {"bob-session-", "bob", false, "", ""},
        {"bob-", "bob", false, "", ""},
        {"bobby", "bob", false, "", ""},
        {"bo", "bob", false, "", ""},
        {"alice-session-1", "bob", false, "", ""},
        {"plainname", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " of " + c.account);
        const std::optional<UserWords> got = parseUserWords(c.user, c.account);
        ASSERT_EQ(got.has_value(), c.accepted);
        if (got) {
            EXPECT_EQ(got->session, c.session);
            EXPECT_EQ(got->country, c.country);
        }
    }
}

} // namespace
