// What MaxMind-format databases say of an address, read from small ones written at build time
// (tests/support/make-test-mmdb.pl), and how a file that is not one fails.
#include "geo/GeoDatabases.h"

#include "base/Failure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quarrix {

void PrintTo(const GeoFacts& facts, std::ostream* out)
{
    *out << "{country \"" << facts.country << "\", asn "
         << (facts.asn ? std::to_string(*facts.asn) : "none") << ", org \"" << facts.org << "\"}";
}

} // namespace quarrix

using namespace quarrix;

namespace {

std::string database(const std::string& name)
{
    return std::string(QUARRIX_TEST_MMDB) + "/" + name + ".mmdb";
}

GeoDatabases opened(const std::vector<std::string>& names)
{
    GeoDatabases databases;
    for (const auto& name : names)
        databases.open(database(name));
    return databases;
}

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct LookupCase {
    const char* what;
    std::vector<std::string> databases; // in the order opened
    std::uint32_t address;
    GeoFacts facts;
};

const std::vector<LookupCase> lookupCases = {
    {"country", {"country"}, ipv4(127, 0, 0, 1), {"DE", {}, ""}},
    {"country, next network", {"country"}, ipv4(127, 0, 1, 255), {"FR", {}, ""}},
    {"only registered there", {"country"}, ipv4(10, 200, 3, 4), {"NL", {}, ""}},
    {"where it is, not where registered", {"country"}, ipv4(192, 0, 2, 1), {"JP", {}, ""}},
    {"country database, unknown network", {"country"}, ipv4(127, 0, 2, 1), {}},
    {"ASN", {"asn"}, ipv4(127, 0, 200, 6), {"", 64500, "Test Net One"}},
    {"ASN, last address", {"asn"}, ipv4(10, 1, 255, 255), {"", 64501, "Test Net Two"}},
    {"ASN, just past it", {"asn"}, ipv4(10, 2, 0, 0), {}},
    {"ASN without organisation", {"asn"}, ipv4(192, 0, 2, 5), {"", 64502, ""}},
    {"both fill every field",
     {"country", "asn"},
     ipv4(127, 0, 0, 9),
     {"DE", 64500, "Test Net One"}},
    {"both, fallback country",
     {"asn", "country"},
     ipv4(10, 1, 0, 1),
     {"NL", 64501, "Test Net Two"}},
    {"both, only one knows", {"country", "asn"}, ipv4(127, 0, 1, 1), {"FR", 64500, "Test Net One"}},
    {"no database knows", {"country", "asn", "city"}, ipv4(172, 16, 0, 1), {}},
    {"no databases", {}, ipv4(127, 0, 0, 1), {}},
    {"first country wins", {"country", "other-country"}, ipv4(127, 0, 0, 1), {"DE", {}, ""}},
    {"first country wins, other order",
     {"other-country", "country"},
     ipv4(127, 0, 0, 1),
     {"AT", {}, ""}},
    {"second knows what first does not",
     {"country", "other-country"},
     ipv4(127, 0, 3, 1),
     {"ES", {}, ""}},
    {"first ASN wins", {"asn", "other-asn"}, ipv4(127, 0, 0, 1), {"", 64500, "Test Net One"}},
    {"first ASN wins, other order",
     {"other-asn", "asn"},
     ipv4(127, 0, 0, 1),
     {"", 64510, "Other Net"}},
    // The organisation belongs to the number: never one database's number, another's name.
    {"ASN and its organisation together",
     {"asn", "other-asn"},
     ipv4(192, 0, 2, 5),
     {"", 64502, ""}},
    {"ASN past the first's network",
     {"asn", "other-asn"},
     ipv4(192, 0, 2, 200),
     {"", 64511, "Other Documentation Net"}},
    {"city database gives country", {"city"}, ipv4(127, 0, 2, 77), {"IT", {}, ""}},
    {"fields in other types: unsaid", {"odd-types"}, ipv4(127, 0, 0, 1), {}},
    {"fields in other types: next says",
     {"odd-types", "country", "asn"},
     ipv4(127, 0, 0, 1),
     {"DE", 64500, "Test Net One"}},
};

TEST(GeoDatabases, EachFieldFromTheFirstDatabaseThatKnowsIt)
{
    for (const auto& c : lookupCases) {
        const GeoDatabases databases = opened(c.databases);
        EXPECT_EQ(databases.empty(), c.databases.empty()) << c.what;
        EXPECT_EQ(databases.lookup(c.address), c.facts) << c.what;
    }
}

// What a database holds is kept only in the form the field has: a country as two letters, an
// ASN as a number some network may have, an organisation as text to show.
TEST(GeoDatabases, ValuesOutOfTheirFormAreNotKept)
{
    std::string euros;
    for (int i = 0; i < 85; ++i)
        euros += "\xE2\x82\xAC"; // 255 bytes: the 86th euro would not fit whole in 256
    const std::vector<LookupCase> cases = {
        {"markup for a country, controls in the organisation",
         {"hostile"},
         ipv4(127, 0, 0, 1),
         {"", 64520, "EvilNet[31mOne!"}},
        {"a good record as it is", {"hostile"}, ipv4(127, 0, 1, 1), {"SE", 64521, "Good Net"}},
        {"lower case upper-cased, ASN 0 none, nor its organisation",
         {"hostile"},
         ipv4(127, 0, 2, 1),
         {"NO", {}, ""}},
        {"letters beyond ASCII: where registered, the last ASN none",
         {"hostile"},
         ipv4(127, 0, 3, 1),
         {"FI", {}, ""}},
        {"one letter none, a long organisation cut between characters",
         {"hostile"},
         ipv4(127, 0, 4, 1),
         {"", 64523, euros}},
        {"what is not kept is asked of the next",
         {"hostile", "country", "asn"},
         ipv4(127, 0, 0, 1),
         {"DE", 64520, "EvilNet[31mOne!"}},
        {"an ASN not kept is asked of the next",
         {"hostile", "asn"},
         ipv4(127, 0, 2, 1),
         {"NO", 64500, "Test Net One"}},
    };
    for (const auto& c : cases) {
        const GeoDatabases databases = opened(c.databases);
        EXPECT_EQ(databases.lookup(c.address), c.facts) << c.what;
    }
}

TEST(GeoDatabases, ConcurrentLookupsAgree)
{
    const GeoDatabases databases = opened({"country", "asn", "city", "other-asn"});
    std::vector<GeoFacts> expected;
    for (const auto& c : lookupCases)
        expected.push_back(databases.lookup(c.address));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (std::size_t i = 0; i < lookupCases.size(); ++i)
                    mismatches[t] += databases.lookup(lookupCases[i].address) != expected[i];
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_EQ(expected.front(), (GeoFacts{"DE", 64500, "Test Net One"})) << "the data was read";
}

TEST(GeoDatabases, MovedDatabasesStayOpenInTheirNewOwner)
{
    GeoDatabases first = opened({"country"});
    GeoDatabases second(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.lookup(ipv4(127, 0, 0, 1)).country, "DE");
    GeoDatabases third = opened({"asn"});
    third = std::move(second); // the ASN database is closed here, the country one moves
    EXPECT_EQ(third.lookup(ipv4(127, 0, 0, 1)), (GeoFacts{"DE", {}, ""}));
}

// Files made in a folder of their own, gone after the test.
class GeoFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/quarrix-geo-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string bytesOf(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string folder_;
};

// Where the data section begins: after the 16 zero bytes that end the search tree, which no
// node holds (two records of zero would both lead back to the root).
std::size_t dataSectionStart(const std::string& bytes)
{
    const std::size_t separator = bytes.find(std::string(16, '\0'));
    return separator == std::string::npos ? separator : separator + 16;
}

std::size_t metadataStart(const std::string& bytes)
{
    return bytes.rfind("\xAB\xCD\xEFMaxMind.com");
}

TEST_F(GeoFiles, WhatIsNotAGeoDatabaseFailsToOpenNamingItsPath)
{
    const std::string country = bytesOf(database("country"));
    ASSERT_GT(country.size(), 1000u);
    std::mt19937 random(20240501);
    std::string noise(4096, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());

    struct {
        std::string path;
        std::string reason; // a piece of it
    } const cases[] = {
        {folder_ + "/missing.mmdb", "No such file or directory"},
        {write("empty.mmdb", ""), "failed"},
        {write("random.mmdb", noise), "invalid metadata"},
        {write("half.mmdb", country.substr(0, country.size() / 2)), "invalid metadata"},
        // Its metadata whole, but a search tree longer than what is left of the file.
        {write("cut-tree.mmdb", country.substr(0, 200) + country.substr(metadataStart(country))),
         "invalid metadata"},
        {folder_, "not a regular file"},
        {database("anonymous"), "not a country, city or ASN database"},
    };
    for (const auto& c : cases) {
        GeoDatabases databases = opened({"asn"});
        try {
            databases.open(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.stage(), c.path);
            EXPECT_NE(failure.reason().find(c.reason), std::string::npos) << failure.what();
        }
        EXPECT_EQ(databases.lookup(ipv4(127, 0, 0, 1)), (GeoFacts{"", 64500, "Test Net One"}))
            << "the databases opened before stay as they were: " << c.path;
    }
}

TEST_F(GeoFiles, DamageFoundInALookupFailsNamingThePath)
{
    const std::string country = bytesOf(database("country"));
    const std::size_t data = dataSectionStart(country);
    const std::size_t metadata = metadataStart(country);
    ASSERT_NE(data, std::string::npos);
    ASSERT_LT(data + 16, metadata) << "a data section of some size";

    std::string tree = country;
    tree.replace(0, 64, 64, '\xFF'); // records pointing far past the end of the file
    struct {
        const char* what;
        std::string path;
        std::string reason;
    } const cases[] = {
        {"search tree", write("tree.mmdb", tree), "search tree is corrupt"},
        {"data section", write("data.mmdb", country.substr(0, data + 1) + country.substr(metadata)),
         "bad data"},
    };
    for (const auto& c : cases) {
        GeoDatabases databases;
        databases.open(c.path);
        try {
            databases.lookup(ipv4(127, 0, 0, 1));
            ADD_FAILURE() << c.what << ": looked up";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.stage(), c.path) << c.what;
            EXPECT_NE(failure.reason().find(c.reason), std::string::npos) << failure.what();
        }
    }
}

} // namespace
