// What SOCKS clients send first: every message read whole however it is cut, the replies'
// bytes, and each message that is none refused with the code to answer it with.
#include "serve/SocksGreeting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quarrix;

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (const int b : list)
        out += static_cast<char>(b);
    return out;
}

// Parses message as it arrives, one more byte at a time: nothing until it is whole, then all
// of it used.
template <typename Parse> void readWhole(const std::string& message, Parse parse)
{
    for (std::size_t cut = 0; cut < message.size(); ++cut)
        EXPECT_EQ(parse(std::string_view(message).substr(0, cut)), std::nullopt) << "cut " << cut;
    EXPECT_EQ(parse(message + "extra"), message.size()) << "what follows is not its";
}

TEST(SocksGreeting, Socks5MessagesAreReadWholeHoweverTheyAreCut)
{
    Socks5Methods methods;
    readWhole(bytes({5, 2, 0, 2}),
              [&](std::string_view in) { return parseSocks5Greeting(in, methods); });
    EXPECT_TRUE(methods.none);
    EXPECT_TRUE(methods.password);
    EXPECT_EQ(socks5Method(methods, true), 0x02);
    EXPECT_EQ(socks5Method(methods, false), 0x02) << "a user name may carry words";
    ASSERT_TRUE(parseSocks5Greeting(bytes({5, 1, 0}), methods));
    EXPECT_EQ(socks5Method(methods, false), 0x00);
    ASSERT_TRUE(parseSocks5Greeting(bytes({5, 1, 0}), methods));
    EXPECT_EQ(socks5Method(methods, true), kSocks5NoMethod) << "a password is needed";
    EXPECT_EQ(socks5MethodReply(kSocks5NoMethod), bytes({5, 0xFF}));

    ProxyCredentials login;
    readWhole(bytes({1, 5, 'a', 'l', 'i', 'c', 'e', 3, 'x', ':', 'y'}),
              [&](std::string_view in) { return parseSocks5Login(in, login); });
    EXPECT_EQ(login.user, "alice");
    EXPECT_EQ(login.password, "x:y");
    EXPECT_EQ(socks5LoginReply(false), bytes({1, 1}));

    const struct {
        std::string message;
        Target target;
    } connects[] = {
        {bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}), {"127.0.0.1", 8080}},
        {bytes({5, 1, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0, 80}),
         {"localhost", 80}},
    };
    for (const auto& c : connects) {
        Target target;
        readWhole(c.message, [&](std::string_view in) { return parseSocks5Connect(in, target); });
        EXPECT_EQ(target, c.target);
    }
    EXPECT_EQ(socks5Reply(kSocks5Succeeded), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(SocksGreeting, Socks4AndSocks4aAreReadWholeHoweverTheyAreCut)
{
    const struct {
        std::string message;
        Target target;
        std::string user;
    } cases[] = {
        {bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), {"127.0.0.1", 80}, ""},
        {bytes({4, 1, 0x0C, 0x38, 127, 0, 0, 2, 'b', 'o', 'b', 0}), {"127.0.0.2", 3128}, "bob"},
        {bytes({4, 1, 0, 80, 0, 0, 0, 1, 'u', 0, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0}),
         {"localhost", 80},
         "u"},
    };
    for (const auto& c : cases) {
        Socks4Request request;
        readWhole(c.message, [&](std::string_view in) { return parseSocks4Connect(in, request); });
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.user, c.user);
    }
    EXPECT_EQ(socks4Reply(true), bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(socks4Reply(false), bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
}

TEST(SocksGreeting, WhatIsNoRequestIsRefusedWithItsCode)
{
    const auto refusal = [](auto parse) -> int {
        try {
            parse();
        } catch (const SocksRefusal& r) {
            return r.code();
        }
        return -1;
    };
    Socks5Methods methods;
    ProxyCredentials login;
    Target target;
    Socks4Request request;
    const std::string longName(300, 'a');
    const struct {
        const char* what;
        int code;
        std::function<void()> parse;
    } cases[] = {
        {"greeting of another version", kSocks5NoMethod,
         [&] {
             parseSocks5Greeting(bytes({4, 1, 0}), methods);
         }},
        {"greeting of no method", kSocks5NoMethod,
         [&] {
             parseSocks5Greeting(bytes({5, 0}), methods);
         }},
        {"empty password", 1,
         [&] {
             parseSocks5Login(bytes({1, 1, 'a', 0}), login);
         }},
        {"BIND", kSocks5CommandNotSupported,
         [&] {
             parseSocks5Connect(bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), target);
         }},
        {"IPv6", kSocks5AddressNotSupported,
         [&] {
             parseSocks5Connect(bytes({5, 1, 0, 4, 0, 0, 0, 0, 0}), target);
         }},
        {"a name with a blank", kSocks5AddressNotSupported,
         [&] {
             parseSocks5Connect(bytes({5, 1, 0, 3, 3, 'a', ' ', 'b', 0, 80}), target);
         }},
        {"port 0", kSocks5Failure,
         [&] {
             parseSocks5Connect(bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 0}), target);
         }},
        {"SOCKS4 BIND", kSocks4Rejected,
         [&] {
             parseSocks4Connect(bytes({4, 2, 0, 80, 127, 0, 0, 1, 0}), request);
         }},
        {"a user id of 300 bytes, before its end", kSocks4Rejected,
         [&] {
             parseSocks4Connect(bytes({4, 1, 0, 80, 127, 0, 0, 1}) + longName, request);
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.parse), c.code) << c.what;
}

} // namespace
