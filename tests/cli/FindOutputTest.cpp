// How finds are printed: the four formats, their quoting and escaping, and --unique's set.
#include "cli/FindWriter.h"
#include "match/UniqueFinds.h"
#include "tests/support/PrintedFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>

using namespace quarrix;

namespace {

// Writes each find under one source through a FindWriter over an OutputBuffer and returns the
// printed text. The inner block ends the writer and the buffer before text() is read, so nothing
// they still hold is missed.
std::string written(const FindOptions& options, const char* source,
                    std::initializer_list<const char*> finds)
{
    test::PrintedFile printed;
    {
        OutputBuffer out(printed.stream());
        FindWriter writer(out, options);
        writer.setSource(source);
        for (const char* find : finds)
            writer.write(find);
    }
    return printed.text();
}

TEST(FindOutput, EachFormat)
{
    // Plain and Url print the find's text as it stands, leading zeros too. Csv and Json split it
    // into ip and port, and only Json turns the port into a number, so 00080 becomes 80.
    const struct {
        OutputFormat format;
        std::string text;
    } cases[] = {
        {OutputFormat::Plain, "127.0.0.1:80\n127.0.0.01:00080\n"},
        {OutputFormat::Url, "http://127.0.0.1:80\nhttp://127.0.0.01:00080\n"},
        {OutputFormat::Csv, "proxy,ip,port,source\n"
                            "127.0.0.1:80,127.0.0.1,80,http://127.0.0.1/p?a=1\n"
                            "127.0.0.01:00080,127.0.0.01,00080,http://127.0.0.1/p?a=1\n"},
        {OutputFormat::Json,
         R"({"proxy":"127.0.0.1:80","ip":"127.0.0.1","port":80,"source":"http://127.0.0.1/p?a=1"})"
         "\n"
         R"({"proxy":"127.0.0.01:00080","ip":"127.0.0.01","port":80,"source":"http://127.0.0.1/p?a=1"})"
         "\n"},
    };
    // The options are the matching mode, whether to drop repeats, and the format. Repeats are kept
    // here, and each case writes the same two finds under one source.
    for (const auto& c : cases)
        EXPECT_EQ(written({MatchMode::Classic, false, c.format}, "http://127.0.0.1/p?a=1",
                          {"127.0.0.1:80", "127.0.0.01:00080"}),
                  c.text);
    EXPECT_EQ(written({MatchMode::Classic, false, OutputFormat::Json}, "f", {"0.0.0.0:00000"}),
              R"({"proxy":"0.0.0.0:00000","ip":"0.0.0.0","port":0,"source":"f"})"
              "\n")
        << "a port of zeros is the number 0";
    // With no finds Csv still prints its header, so an empty run gives a file of one line.
    EXPECT_EQ(written({MatchMode::Classic, false, OutputFormat::Csv}, "f", {}),
              "proxy,ip,port,source\n")
        << "the header even without finds";
}

TEST(FindOutput, SourcesAreQuotedAndEscaped)
{
    const struct {
        std::string source, csv, json;
    } cases[] = {
        {"plain.html", "plain.html", R"("plain.html")"},
        {"a,b.html", R"("a,b.html")", R"("a,b.html")"},
        {R"(say "hi".html)", R"("say ""hi"".html")", R"("say \"hi\".html")"},
        {"line\nbreak\r", "\"line\nbreak\r\"", R"("line\nbreak\r")"},
        {R"(back\slash)", R"(back\slash)", R"("back\\slash")"},
        {"tab\tand\x01", "tab\tand\x01", R"("tab\tand\u0001")"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "bad\xff", "\"bad\xef\xbf\xbd\""}, // not UTF-8: U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csvField(c.source), c.csv) << c.source;
        EXPECT_EQ(jsonString(c.source), c.json) << c.source;
    }
}

TEST(FindOutput, UniquePrintsTheFirstOfEachFindAcrossSources)
{
    test::PrintedFile printed;
    {
        OutputBuffer out(printed.stream());
        // Repeats are dropped and the format is CSV. write returns whether the find was printed,
        // so the repeat on the next line returns false.
        FindWriter writer(out, {MatchMode::Classic, true, OutputFormat::Csv});
        writer.setSource("a");
        EXPECT_TRUE(writer.write("1.2.3.4:80"));
        EXPECT_FALSE(writer.write("1.2.3.4:80"));
        // The key is the text as found, so a leading zero makes another find. A repeat under
        // source b is still dropped, and each printed row keeps the source it was first seen
        // under.
        EXPECT_TRUE(writer.write("01.2.3.4:80")) << "another text";
        writer.setSource("b");
        EXPECT_FALSE(writer.write("1.2.3.4:80"));
        EXPECT_TRUE(writer.write("5.6.7.8:9"));
    }
    EXPECT_EQ(printed.text(), "proxy,ip,port,source\n1.2.3.4:80,1.2.3.4,80,a\n"
                              "01.2.3.4:80,01.2.3.4,80,a\n5.6.7.8:9,5.6.7.8,9,b\n");
}

TEST(UniqueFinds, EveryTextHasAKeyOfItsOwn)
{
    // Finds that differ only in where a digit or a zero stands.
    const char* finds[] = {"1.2.3.4:80",
                           "01.2.3.4:80",
                           "001.2.3.4:80",
                           "1.2.3.4:080",
                           "1.2.3.4:0080",
                           "1.2.3.48:0",
                           "1.2.3.40:8",
                           "1.2.34.0:8",
                           "12.3.4.0:8",
                           "0.0.0.0:0",
                           "0.0.0.0:00000",
                           "000.000.000.000:0",
                           "999.999.999.999:99999",
                           "99.999.999.999:99999",
                           "999.999.999.999:9999"};
    std::unordered_set<std::uint64_t> keys;
    for (const char* find : finds) {
        const std::uint64_t key = findKey(find);
        // Every key must fit in 58 bits, and each insert must be new, so no two of these texts
        // share a key.
        EXPECT_LT(key, std::uint64_t{1} << 58) << find;
        EXPECT_TRUE(keys.insert(key).second) << find;
    }
}

TEST(UniqueFinds, AgreesWithASetOfTextsWhileItGrows)
{
    // Random finds, half of them seen before: the set answers as a set of their texts does.
    std::mt19937 rng(11);
    // Digits come from the rng seeded with 11, so every run builds the same finds and a failure
    // always names the same one.
    const auto number = [&](int digits) {
        std::string text;
        for (int i = 0; i < digits; ++i)
            text += static_cast<char>('0' + rng() % 10);
        return text;
    };
    std::vector<std::string> seen;
    std::unordered_set<std::string> texts;
    UniqueFinds set;
    for (int i = 0; i < 300000; ++i) {
        std::string find;
        // Once some finds exist, half the draws repeat one of them. The rest build a new find of
        // four octets of 1 to 3 digits and a port of 1 to 5 digits, the shapes the list above
        // covers.
        if (!seen.empty() && rng() % 2) {
            find = seen[rng() % seen.size()];
        } else {
            for (int octet = 0; octet < 4; ++octet)
                find += number(1 + static_cast<int>(rng() % 3)) + (octet < 3 ? "." : ":");
            find += number(1 + static_cast<int>(rng() % 5));
            seen.push_back(find);
        }
        // UniqueFinds::insert must report a new find exactly when the set of texts does.
        ASSERT_EQ(set.insert(findKey(find)), texts.insert(find).second) << find;
    }
    EXPECT_EQ(set.size(), texts.size());
    // More than 100000 distinct texts make the set grow far past a small size during the run.
    EXPECT_GT(texts.size(), 100000u);
}

} // namespace
