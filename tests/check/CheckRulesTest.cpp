// The rules of a check that need no network: addresses, protocols, judge URLs, the judge's
// echo and anonymity, the SOCKS bytes, the reply to CONNECT, the descriptor limit.
#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "check/CheckError.h"
#include "check/CheckList.h"
#include "check/FileLimit.h"
#include "check/JudgeEcho.h"
#include "check/JudgeUrl.h"
#include "check/Protocol.h"
#include "check/ProxyAddress.h"
#include "check/ProxyHandshake.h"
#include "check/TunnelReply.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quarrix;

namespace {

TEST(ProxyAddressText, OnlyAWholeValidAddressAndPort)
{
    const struct {
        const char* text;
        const char* parsed; // null: refused
    } cases[] = {
        {"1.2.3.4:80", "1.2.3.4:80"},
        {"0.0.0.0:1", "0.0.0.0:1"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"256.1.1.1:80", nullptr},
        {"1.2.3.4:65536", nullptr},
        {"1.2.3.4:0", nullptr},
        {"01.002.3.4:0080", "1.2.3.4:80"}, // leading zeros read as decimal
        {"1234.1.1.1:80", nullptr},
        {"1.2.3.4:123456", nullptr},
        {"1.2.3:80", nullptr},
        {"1.2.3.4.5:80", nullptr},
        {"1.2.3.4:80 ", nullptr},
        {" 1.2.3.4:80", nullptr},
        {"1.2.3.4:", nullptr},
        {"1.2.3.4", nullptr},
        {"1.2.3.-4:80", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ProxyAddress> a = parseProxyAddress(c.text);
        ASSERT_EQ(a.has_value(), c.parsed != nullptr);
        if (a) {
            EXPECT_EQ(a->toString(), c.parsed);
        }
    }
    EXPECT_EQ(parseProxyAddress("127.0.0.1:8080")->ip, 0x7F000001u);
}

TEST(ProxyAddressText, LocalAndReservedAddressesAreKnown)
{
    // Text only: the rule reads the address, nothing connects to it.
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"0.0.0.0:80", true},          {"0.255.1.1:80", true},       {"10.1.2.3:80", true},
        {"100.64.0.1:80", true},       {"100.127.255.255:80", true}, {"100.128.0.1:80", false},
        {"127.0.0.1:80", true},        {"127.255.0.9:80", true},     {"169.254.3.4:80", true},
        {"172.15.255.255:80", false},  {"172.16.0.1:80", true},      {"172.31.255.255:80", true},
        {"172.32.0.1:80", false},      {"192.0.0.8:80", true},       {"192.0.1.1:80", false},
        {"192.168.1.1:80", true},      {"198.18.0.1:80", true},      {"198.20.0.1:80", false},
        {"224.0.0.1:80", true},        {"239.1.1.1:80", true},       {"240.0.0.1:80", true},
        {"255.255.255.255:80", true},  {"1.2.3.4:80", false},        {"203.0.113.9:53", true},
        {"223.255.255.255:80", false}, {"192.0.2.1:80", true},       {"192.0.3.1:80", false},
        {"198.51.100.7:80", true},     {"198.51.101.1:80", false},   {"203.0.112.255:80", false},
        {"203.0.114.0:80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(parseProxyAddress(c.address)->isLocalOrReserved(), c.local);
    }
}

TEST(ProtocolList, EachKnownNameOnceInTheOrderGiven)
{
    EXPECT_EQ(parseProtocols("http"), std::vector<Protocol>{Protocol::Http});
    EXPECT_EQ(parseProtocols("socks5,http,socks5,https,socks4"),
              (std::vector<Protocol>{Protocol::Socks5, Protocol::Http, Protocol::Https,
                                     Protocol::Socks4}));
    const struct {
        const char* list;
        const char* error;
    } bad[] = {
        {"ftp", "unknown protocol 'ftp'"},
        {"HTTP", "unknown protocol 'HTTP'"},
        {"http,", "an empty protocol name"},
        {"", "an empty protocol name"},
        {"http, socks5", "unknown protocol ' socks5'"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.list);
        try {
            parseProtocols(c.list);
            ADD_FAILURE() << "taken";
        } catch (const CheckError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(JudgeUrlText, HostPortTargetAndTheTokenInTheQuery)
{
    const JudgeUrl plain = parseJudgeUrl("http://127.0.0.1:8080/judge?x=1");
    EXPECT_FALSE(plain.tls);
    EXPECT_EQ(plain.host, "127.0.0.1");
    EXPECT_EQ(plain.port, 8080);
    EXPECT_EQ(plain.authority, "127.0.0.1:8080");
    EXPECT_EQ(plain.origin(), "http://127.0.0.1:8080");
    EXPECT_EQ(plain.targetWith("abc"), "/judge?x=1&check=abc");

    const JudgeUrl secure = parseJudgeUrl("https://localhost");
    EXPECT_TRUE(secure.tls);
    EXPECT_EQ(secure.port, 443);
    EXPECT_EQ(secure.authority, "localhost") << "the scheme's own port is left out";
    EXPECT_EQ(secure.targetWith("abc"), "/?check=abc");
    EXPECT_EQ(parseJudgeUrl("HTTP://127.0.0.1:80/").authority, "127.0.0.1");
    EXPECT_EQ(parseJudgeUrl("http://127.0.0.1/?recheck=1").targetWith("t"), "/?recheck=1&check=t");

    for (const char* bad :
         {"ftp://127.0.0.1/", "127.0.0.1:8080", "http:///judge", "http://127.0.0.1:0/",
          "http://127.0.0.1:99999/", "http://127.0.0.1 b/", "http://[::1]:80/",
          "http://127.0.0.1/caf\xC3\xA9", "http://127.0.0.1:8080/judge?x=\xff\xff\xff\x11",
          // The judge signs the first check= of the query: the token's must be the one.
          "http://127.0.0.1/?check=1", "http://127.0.0.1/?a=1&check=2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseJudgeUrl(bad), CheckError);
    }

    // What would end the request line, or add a header, is sent percent-encoded.
    const struct {
        const char* url;
        const char* target;
    } unsafe[] = {
        {"http://127.0.0.1/a?x\r\nX-Injected: 1", "/a?x%0D%0AX-Injected:%201"},
        {"http://127.0.0.1/a b\tc", "/a%20b%09c"},
        {"http://127.0.0.1/\x01\x7F", "/%01%7F"},
        {"http://127.0.0.1/caf%C3%A9?q=%41", "/caf%C3%A9?q=%41"},
    };
    for (const auto& c : unsafe) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parseJudgeUrl(c.url).target, c.target);
        EXPECT_EQ(judgeRequest(parseJudgeUrl(c.url), "t", false).find("\nX-Injected"),
                  std::string::npos);
    }
}

TEST(WholeAddress, NoDigitOrDotTouchesIt)
{
    const struct {
        const char* text;
        bool holds;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.12", false},
        {"127.0.0.1:5000", true},
        {"1127.0.0.1", false},
        {"227.0.0.1", false},
        {"10.0.0.5, 127.0.0.1", true},
        {"127.0.0.12, 127.0.0.1", true}, // the second occurrence counts
        {"for=\"127.0.0.1\";proto=http", true},
        {"::ffff:127.0.0.1", true},
        {"127.0.0.1.5", false},
        {"127.0.0.1.", true}, // the end of a sentence
        {"x127.0.0.1y", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(holdsAddress(c.text, "127.0.0.1"), c.holds);
    }
    EXPECT_FALSE(holdsAddress("anything", ""));
}

TEST(JudgeEchoText, BothFormsAndTheAnonymityTheyShow)
{
    const struct {
        const char* name;
        const char* echo;
        Anonymity anonymity;
    } cases[] = {
        {"forwarded for us", "X-Forwarded-For: 127.0.0.1\n", Anonymity::Transparent},
        {"second form", "HTTP_X_FORWARDED_FOR = 127.0.0.1\n", Anonymity::Transparent},
        {"second form, no blanks", "HTTP_X_FORWARDED_FOR=127.0.0.1\r\n", Anonymity::Transparent},
        {"in a list", "X-Forwarded-For: 10.1.1.1, 127.0.0.1\n", Anonymity::Transparent},
        {"Forwarded", "Forwarded: for=127.0.0.1;proto=http\n", Anonymity::Transparent},
        {"Client-IP in HTML", "<p><b>HTTP_CLIENT_IP</b> = 127.0.0.1<br>\n", Anonymity::Transparent},
        {"X-Real-IP, any case", "x-real-ip: 127.0.0.1\n", Anonymity::Transparent},
        {"only Via", "Via: 1.1 cache\nHost: 127.0.0.1\n", Anonymity::Anonymous},
        {"Via, second form", "HTTP_VIA = 1.1 cache\n", Anonymity::Anonymous},
        {"another address", "X-Forwarded-For: 127.0.0.12\n", Anonymity::Anonymous},
        {"a proxy header left empty", "X-Forwarded-For:\n", Anonymity::Anonymous},
        {"the address outside proxy headers", "User-Agent: 127.0.0.1\nHost: 127.0.0.1\n",
         Anonymity::Elite},
        {"what the judge saw itself", "REMOTE_ADDR = 127.0.0.1\n", Anonymity::Elite},
        {"a name that only ends like one", "X-Not-Via: 1.1 cache\n", Anonymity::Elite},
        {"a value that only mentions one", "Referer: http://127.0.0.1/?Via: 1\n", Anonymity::Elite},
        {"nothing", "", Anonymity::Elite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeEcho(c.echo).anonymity("127.0.0.1"), c.anonymity);
    }
}

TEST(JudgeEchoText, TheRequesterAddressInEitherForm)
{
    EXPECT_EQ(JudgeEcho("GET / HTTP/1.1\nHost: a\n\nREMOTE_ADDR = 10.1.2.3\n").remoteAddress(),
              "10.1.2.3");
    EXPECT_EQ(JudgeEcho("<tr><td>REMOTE_ADDR</td><td>= 10.1.2.3</td></tr>").remoteAddress(),
              "10.1.2.3");
    EXPECT_EQ(JudgeEcho("REMOTE_ADDR: 10.1.2.3\r\n").remoteAddress(), "10.1.2.3");
    EXPECT_EQ(JudgeEcho("HTTP_HOST = a\nREMOTE_ADDR =\n").remoteAddress(), std::nullopt);
    const JudgeEcho echo("GET /x HTTP/1.1\nX-Forwarded-For: 1.2.3.4\nHTTP_USER_AGENT = ua\n");
    ASSERT_EQ(echo.fields().size(), 2u) << "the request line is no field";
    EXPECT_EQ(echo.fields()[0].name, "x-forwarded-for");
    EXPECT_EQ(echo.fields()[0].value, "1.2.3.4");
    EXPECT_EQ(echo.fields()[1].name, "user-agent");
    EXPECT_EQ(echo.fields()[1].value, "ua");
}

TEST(SocksBytes, RequestsAndReplies)
{
    using namespace std::string_literals;
    EXPECT_EQ(socks4Request(0x7F000001, 1080), "\x04\x01\x04\x38\x7F\x00\x00\x01\x00"s);
    EXPECT_EQ(socks5Greeting(), "\x05\x01\x00"s);
    EXPECT_EQ(socks5Request(parseJudgeUrl("http://127.0.0.1:8080/")),
              "\x05\x01\x00\x01\x7F\x00\x00\x01\x1F\x90"s);
    EXPECT_EQ(socks5Request(parseJudgeUrl("http://localhost:8080/")),
              "\x05\x01\x00\x03\x09localhost\x1F\x90"s)
        << "a name goes to the proxy as it is";

    // A refusal is a failure of the protocol's stage, not of HTTP.
    const auto refusal = [](const auto& read) -> std::string {
        try {
            read();
        } catch (const Failure& f) {
            return f.stage();
        }
        return "no failure";
    };
    const auto reason = [](const auto& read) -> std::string {
        try {
            read();
        } catch (const Failure& f) {
            return f.reason();
        }
        return "no failure";
    };
    const unsigned char noMethod[] = {5, 0xFF};
    EXPECT_EQ(reason([&] { checkSocks5Choice(noMethod); }), "no acceptable method");
    // A password asked for: not offered, it is one the find needs; offered, it is the method.
    const unsigned char password[] = {5, 2};
    EXPECT_EQ(reason([&] { checkSocks5Choice(password); }), "needs credentials");
    EXPECT_EQ(checkSocks5Choice(password, true), 2);
    const unsigned char gssapi[] = {5, 1};
    EXPECT_EQ(reason([&] { checkSocks5Choice(gssapi, true); }), "wants authentication (1)");
    const unsigned char granted[] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
    EXPECT_NO_THROW(checkSocks4Reply(granted));
    const unsigned char refused[] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(refusal([&] { checkSocks4Reply(refused); }), "socks4");

    const struct {
        unsigned char front[4];
        std::size_t rest; // SIZE_MAX: refused
    } replies[] = {
        {{5, 0, 0, 1}, 6},        {{5, 0, 0, 3}, 0},        {{5, 0, 0, 4}, 18},
        {{5, 1, 0, 1}, SIZE_MAX}, {{5, 0, 0, 2}, SIZE_MAX}, {{4, 0, 0, 1}, SIZE_MAX},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(int(r.front[1]) * 100 + r.front[3]);
        if (r.rest == SIZE_MAX) {
            EXPECT_EQ(refusal([&] { socks5ReplyRest(r.front); }), "socks5");
        } else {
            EXPECT_EQ(socks5ReplyRest(r.front), r.rest);
        }
    }
}

// The finds and the bad lines of a list, as readCheckList gives them.
std::string listed(const std::string& path)
{
    std::string out;
    readCheckList(
        path, [&](std::string_view find) { out.append("take ").append(find).append("\n"); },
        [&](long number, std::string_view line) {
            out.append("bad ").append(std::to_string(number)).append(" ");
            out.append(std::to_string(line.size())).append("\n");
        });
    return out;
}

TEST(CheckListFile, ReadInPiecesWithLongLinesCutAndItsSizeBounded)
{
    const std::string text = "127.0.0.1:80\n  # note\n\n" + std::string(10000, 'x') +
                             "\n\t127.0.0.2:81 \r\nnot one\n127.0.0.3:82";
    const std::string expected = "take 127.0.0.1:80\nbad 4 4096\ntake 127.0.0.2:81\n"
                                 "bad 6 7\ntake 127.0.0.3:82\n";
    char folder[] = "/tmp/quarrix-list-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/list.txt";
    {
        FileDescriptor file = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC);
        file.write(text.data(), text.size());
        file.close();
    }
    EXPECT_EQ(listed(path), expected);

    // From a pipe, a few bytes at a time: lines cut between reads are whole again.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < text.size(); at += 3)
            if (::write(ends[1], text.data() + at, std::min<std::size_t>(3, text.size() - at)) < 0)
                break;
        ::close(ends[1]);
    });
    EXPECT_EQ(listed("/dev/fd/" + std::to_string(ends[0])), expected);
    writer.join();
    ::close(ends[0]);

    // Too large: a regular file before a line is read; a stream once past the limit.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxCheckList + 1)), 0);
    try {
        listed(path);
        ADD_FAILURE() << "read";
    } catch (const Failure& f) {
        EXPECT_EQ(f.what(), path + ": larger than 1 GiB: not a list of ip:port lines");
    }
    try {
        listed("/dev/zero");
        ADD_FAILURE() << "read";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "/dev/zero: larger than 1 GiB: not a list of ip:port lines");
    }
    // A read that fails is a failure, not the list's end.
    EXPECT_THROW(listed(folder), Failure);
    ::unlink(path.c_str());
    ::rmdir(folder);
}

// A head of 16 KiB and more in lines of 100 bytes, each well within the line limit.
std::string longHead()
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() <= TunnelReply::kMostHead)
        head += "X-Pad: " + std::string(91, 'p') + "\r\n";
    return head + "\r\n";
}

TEST(TunnelReplyBytes, OnlyA2xxHeaderWithNothingAfterItOpensTheTunnel)
{
    const struct {
        const char* name;
        std::vector<std::string> reads;
        const char* outcome; // "open", "waiting" for more, or the failure
    } cases[] = {
        {"established", {"HTTP/1.1 200 Connection established\r\n\r\n"}, "open"},
        {"bare line feeds over three reads",
         {"HTTP/1.0 200 OK\nProxy-", "Agent: t\n", "\n"},
         "open"},
        {"the header not whole yet", {"HTTP/1.1 200 OK\r\n"}, "waiting"},
        {"refused", {"HTTP/1.1 407 Auth\r\nContent-Length: 5\r\n\r\nnope!"}, "status 407"},
        {"interim", {"HTTP/1.1 100 Continue\r\n\r\n"}, "status 100"},
        {"no reply", {"SSH-2.0-x\r\n"}, "not an HTTP response"},
        {"bytes after an empty body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nX"},
         "bytes after the reply"},
        {"bytes after, a body announced",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         "bytes after the reply"},
        // A chunked body's first bytes were held as an unfinished chunk-size line, unseen.
        {"bytes after, chunked, ending no line",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1f"},
         "bytes after the reply"},
        {"bytes after, chunked, not a chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", "\r\nzz\r\n"},
         "bytes after the reply"},
        {"no reason phrase", {"HTTP/1.1 200\r\n\r\n"}, "open"},
        // A body announced on a 2xx to CONNECT is no body, however large.
        {"a large body announced",
         {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"},
         "open"},
        {"a length and chunks announced",
         {"HTTP/1.1 200 OK\nContent-Length: x\nTransfer-Encoding: gzip, chunked\n\n"},
         "open"},
        // A SOCKS reply or a banner is no reply at its first byte, not at a line's end.
        {"a SOCKS reply", {std::string("\x05\x00", 2)}, "not an HTTP response"},
        {"an empty line first", {"\r\n"}, "not an HTTP response"},
        {"a head too long", {longHead()}, "a reply head of more than 16384 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelReply reply(ResponseLimits{});
        std::string outcome = "waiting";
        try {
            for (const std::string& read : c.reads) {
                if (reply.feed(read)) {
                    outcome = "open";
                    break;
                }
            }
        } catch (const Failure& f) {
            EXPECT_EQ(f.stage(), "") << "the checker names the stage";
            outcome = f.what();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(TunnelReplyBytes, TheHeadIsReadWholeAndWhatFollowsIsTheTargets)
{
    const std::string reply = "HTTP/1.1 200 Connection established\nVia: x\r\n\nbanner";
    for (std::size_t cut = 0; cut < reply.size() - 6; ++cut) {
        TunnelReply r(ResponseLimits{});
        EXPECT_FALSE(r.read(reply.substr(0, cut))) << cut;
    }
    // However it is cut, the bytes after the head are those of the read that ended it.
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        TunnelReply r(ResponseLimits{});
        const bool first = r.read(reply.substr(0, cut));
        ASSERT_TRUE(first || r.read(reply.substr(cut)));
        EXPECT_EQ(r.status(), 200);
        EXPECT_EQ(r.reason(), "Connection established");
        EXPECT_EQ(r.headSize(), reply.size() - 6);
        EXPECT_EQ(r.after(), first ? reply.substr(r.headSize(), cut - r.headSize()) : "banner");
        EXPECT_TRUE(r.opens());
    }
    TunnelReply refused(ResponseLimits{});
    ASSERT_TRUE(refused.read("HTTP/1.0 403\r\n\r\nno"));
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.reason(), "");
    EXPECT_FALSE(refused.opens());
    EXPECT_EQ(refused.after(), "no");
    for (const std::string bad : {"SSH-2.0", "HTTP/1.1 2x0 OK\r\n\r\n", "HTTP/1.1200\r\n\r\n"}) {
        TunnelReply r(ResponseLimits{});
        EXPECT_THROW(r.read(bad), Failure) << bad;
    }
}

TEST(DescriptorLimit, JobsFitUnderItWithRoomToSpare)
{
    EXPECT_EQ(jobsUnderFileLimit(256, 1024), 256);
    EXPECT_EQ(jobsUnderFileLimit(4096, 1024), 1024 - int(kSpareDescriptors));
    EXPECT_EQ(jobsUnderFileLimit(4096, 4096 + kSpareDescriptors), 4096);
    EXPECT_EQ(jobsUnderFileLimit(4096, 4095 + kSpareDescriptors), 4095);
    EXPECT_EQ(jobsUnderFileLimit(10, 20), 1);
    EXPECT_EQ(jobsUnderFileLimit(4096, UINT64_MAX), 4096);
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64)
        GTEST_SKIP() << "no finite hard limit to lower the soft one below";
    rlimit lowered = before;
    lowered.rlim_cur = before.rlim_max / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(raiseOpenFileLimit(), before.rlim_max);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

} // namespace
