// The live finds of a check in the order of the finds, whatever order the attempts end in.
#include "cli/LiveWriter.h"
#include "pipeline/FindsToCheck.h"
#include "tests/support/PrintedFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace quarrix;

namespace {

// Only the find's index, protocol, liveness and anonymity vary. The ms and exit are fixed, so
// printed rows differ only in those fields.
CheckAttempt attempt(std::size_t find, Protocol protocol, bool live,
                     Anonymity anonymity = Anonymity::Elite)
{
    CheckAttempt a;
    a.find = find;
    a.protocol = protocol;
    a.live = live;
    a.anonymity = anonymity;
    a.milliseconds = 7;
    a.exit = "127.0.0.9";
    return a;
}

TEST(LiveWriter, PrintsInTheOrderOfTheFindsAsSoonAsTheFindsBeforeHaveEnded)
{
    // Built with true, so the loopback finds are kept; the default, as publicOnly below shows,
    // passes them over.
    FindsToCheck finds(true);
    finds.setSource("list.txt");
    for (const char* find : {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:4"})
        finds.write(find);
    test::PrintedFile file;
    {
        OutputBuffer out(file.stream());
        // The writer prints in the order of the finds and, within one find, in the order of this
        // protocol list, Socks5 before Http.
        LiveWriter writer(out, OutputFormat::Url, finds, {Protocol::Socks5, Protocol::Http});
        writer.attemptDone(attempt(2, Protocol::Http, true));
        writer.attemptDone(attempt(2, Protocol::Socks5, true));
        writer.attemptDone(attempt(1, Protocol::Http, false));
        // Finds 1 and 2 already have results, but nothing prints while find 0, the first, still
        // has both its attempts open.
        EXPECT_EQ(file.text(), "") << "find 0 has not ended";
        writer.attemptDone(attempt(0, Protocol::Socks5, false));
        // Find 0 is now done, and its live http attempt is printed in Url form even though it is
        // transparent.
        writer.attemptDone(attempt(0, Protocol::Http, true, Anonymity::Transparent));
        EXPECT_EQ(file.text(), "http://127.0.0.1:1\n") << "find 1 has an attempt open";
        writer.attemptDone(attempt(1, Protocol::Socks5, false));
        // Find 2's protocols in the order asked for, not the order they ended in.
        EXPECT_EQ(file.text(), "http://127.0.0.1:1\nsocks5://127.0.0.1:3\nhttp://127.0.0.1:3\n");
        writer.attemptDone(attempt(3, Protocol::Http, true));
        EXPECT_EQ(writer.live(), 3);
        // Stopped: find 3's socks5 attempt never ends, its live http one is printed.
        writer.printKnown();
        EXPECT_EQ(file.text(), "http://127.0.0.1:1\nsocks5://127.0.0.1:3\nhttp://127.0.0.1:3\n"
                               "http://127.0.0.1:4\n");
    }
}

TEST(LiveWriter, EachFormat)
{
    FindsToCheck finds(true);
    finds.setSource("a \"list\", 1");
    EXPECT_TRUE(finds.write("127.0.0.1:8080"));
    EXPECT_FALSE(finds.write("127.0.0.1:8080")) << "a repeat";
    EXPECT_FALSE(finds.write("999.0.0.1:80")) << "no address";
    EXPECT_FALSE(finds.write("1.2.3.4:0")) << "no port";
    // Repeats and malformed finds both return false, but notAddresses counts only the two
    // malformed ones, not the repeat.
    EXPECT_EQ(finds.notAddresses(), 2);

    // Without asking for them, loopback, private and reserved addresses are passed over.
    FindsToCheck publicOnly;
    for (const char* find : {"127.0.0.1:80", "10.0.0.1:80", "1.2.3.4:80", "1.2.3.4:80"})
        publicOnly.write(find);
    EXPECT_EQ(publicOnly.addresses().size(), 1u);
    EXPECT_EQ(publicOnly.localOnes(), 2);
    const struct {
        OutputFormat format;
        std::string text;
    } cases[] = {
        {OutputFormat::Plain, "127.0.0.1:8080\n"},
        {OutputFormat::Url, "http://127.0.0.1:8080\nsocks4://127.0.0.1:8080\n"},
        {OutputFormat::Csv,
         "proxy,ip,port,source,protocol,anonymity,ms,exit\n"
         "127.0.0.1:8080,127.0.0.1,8080,\"a \"\"list\"\", 1\",http,anonymous,7,127.0.0.9\n"
         "127.0.0.1:8080,127.0.0.1,8080,\"a \"\"list\"\", 1\",socks4,elite,7,127.0.0.9\n"},
        {OutputFormat::Json,
         R"({"proxy":"127.0.0.1:8080","ip":"127.0.0.1","port":8080,"source":"a \"list\", 1",)"
         R"("protocol":"http","anonymity":"anonymous","ms":7,"exit":"127.0.0.9"})"
         "\n"
         R"({"proxy":"127.0.0.1:8080","ip":"127.0.0.1","port":8080,"source":"a \"list\", 1",)"
         R"("protocol":"socks4","anonymity":"elite","ms":7,"exit":"127.0.0.9"})"
         "\n"},
    };
    for (const auto& c : cases) {
        test::PrintedFile file;
        {
            OutputBuffer out(file.stream());
            // The protocols are asked for as Http then Socks4, while the attempts end with Socks4
            // first. Plain prints the address once for both live protocols; each other format
            // prints a row per live protocol, in the order asked for.
            LiveWriter writer(out, c.format, finds, {Protocol::Http, Protocol::Socks4});
            writer.attemptDone(attempt(0, Protocol::Socks4, true));
            writer.attemptDone(attempt(0, Protocol::Http, true, Anonymity::Anonymous));
        }
        EXPECT_EQ(file.text(), c.text);
    }
}

} // namespace
