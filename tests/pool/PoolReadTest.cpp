// What the pool says of what it holds: the last ten checks of an entry, the order of
// re-checks, forgetting, the filters and order of an export, the counts, and a file of the
// first version upgraded in place.
#include "pool/PoolDatabase.h"
#include "pool/PoolEntries.h"
#include "pool/PoolRecheck.h"
#include "pool/PoolSchema.h"
#include "pool/PoolStats.h"
#include "pool/ProxyPool.h"
#include "pool/RecentChecks.h"
#include "pool/Sqlite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

using namespace quarrix;

namespace {

ProxyAddress at(const char* text)
{
    return *parseProxyAddress(text);
}

struct Check {
    const char* address;
    Protocol protocol;
    std::int64_t when;
    bool live;
    std::int64_t ms = 100;
    const char* anonymity = "elite";
    const char* country = "DE";
};

PoolOutcome outcomeOf(const Check& c)
{
    PoolOutcome o;
    o.address = at(c.address);
    o.protocol = c.protocol;
    o.at = c.when;
    o.live = c.live;
    o.milliseconds = c.ms;
    if (c.live) {
        o.anonymity = c.anonymity;
        o.exit = "127.0.0.9";
        o.country = c.country;
        o.asn = 64500;
    } else {
        o.reason = "connect: refused";
    }
    return o;
}

// Each entry as address/protocol, in the order given.
std::vector<std::string> named(const std::vector<PoolEntry>& entries)
{
    std::vector<std::string> out;
    for (const PoolEntry& e : entries)
        out.push_back(e.address.toString() + '/' + protocolName(e.protocol));
    return out;
}

// The first checks due, at most limit, each as address/protocol ("never" when never checked).
std::vector<std::string> due(SqliteDatabase& db, const std::vector<Protocol>& protocols,
                             std::size_t limit = 100)
{
    std::vector<std::string> out;
    dueChecks(db, protocols, false, [&](const PoolDue& d) {
        out.push_back(d.address.toString() + '/' +
                      (d.protocol ? protocolName(*d.protocol) : "never"));
        return out.size() < limit;
    });
    return out;
}

class PoolRead : public ::testing::Test {
protected:
    std::string path(const char* name) { return dir.filePath(name).toStdString(); }

    // A pool holding these checks, the finds seen first in source at 1000.
    std::unique_ptr<SqliteDatabase> poolOf(const std::vector<Check>& checks,
                                           const std::vector<const char*>& neverChecked = {})
    {
        const std::string file = path("pool.db");
        {
            ProxyPool pool(file);
            for (const Check& c : checks)
                pool.recordFind(at(c.address), nullptr, "http://127.0.0.1/list", 1000);
            for (const char* find : neverChecked)
                pool.recordFind(at(find), nullptr, "http://127.0.0.1/other", 1000);
            for (const Check& c : checks)
                pool.recordOutcome(outcomeOf(c));
            pool.commit();
        }
        return openPoolDatabase(file, false);
    }

    QTemporaryDir dir;
};

TEST(RecentChecks, TheLastTenGiveUptimeAndTheMedianOfTheLiveOnes)
{
    const auto of = [](std::initializer_list<std::pair<bool, std::int64_t>> checks) {
        std::string recent;
        for (const auto& [live, ms] : checks) // the newest first
            recent = (recentItem(live, ms) + recent).substr(0, kRecentChecks * kRecentItem);
        return summarizeRecent(recent);
    };
    const struct {
        RecentSummary summary;
        int checks, live;
        bool lastLive;
        std::optional<std::int64_t> median;
    } cases[] = {
        {of({}), 0, 0, false, std::nullopt},
        {of({{false, 5000}}), 1, 0, false, std::nullopt},
        {of({{true, 300}, {true, 100}, {false, 9}, {true, 200}}), 4, 3, true, 200},
        {of({{true, 300}, {true, 100}}), 2, 2, true, 100}, // the lower middle
        // Twelve: the first two, both live and slow, are no longer among the ten.
        {of({{true, 9000},
             {true, 9000},
             {false, 1},
             {false, 1},
             {false, 1},
             {false, 1},
             {false, 1},
             {true, 50},
             {true, 60},
             {true, 70},
             {true, 80},
             {false, 1}}),
         10, 4, false, 60},
        {of({{true, 123456789}}), 1, 1, true, 9'999'999}, // capped at seven digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.summary.checks, c.checks);
        EXPECT_EQ(c.summary.live, c.live);
        EXPECT_EQ(c.summary.lastLive, c.lastLive);
        EXPECT_EQ(c.summary.medianMs, c.median);
    }
    EXPECT_DOUBLE_EQ(of({{true, 1}, {false, 1}, {true, 1}, {true, 1}}).uptime(), 0.75);
    EXPECT_EQ(summarizeRecent("1000001x00000020").checks, 1) << "a broken item is passed over";
}

TEST_F(PoolRead, AnEntryKeepsItsChecksAndItsLastLiveFacts)
{
    std::vector<Check> checks;
    for (int i = 0; i < 12; ++i) // live at even ones, 10 ms more each time
        checks.push_back({"127.0.0.1:8080", Protocol::Http, 2000 + i, i % 2 == 0, 10 * i,
                          i == 10 ? "anonymous" : "elite", i == 10 ? "FR" : "DE"});
    const auto db = poolOf(checks);
    const std::vector<PoolEntry> entries = readPoolEntries(*db, {}, true);
    ASSERT_EQ(entries.size(), 1u);
    const PoolEntry& e = entries.front();
    EXPECT_EQ(e.checks, 12);
    EXPECT_EQ(e.recent.checks, 10);
    EXPECT_EQ(e.recent.live, 5) << "of the last ten, 2..11";
    EXPECT_FALSE(e.recent.lastLive);
    EXPECT_EQ(e.recent.medianMs, 60) << "of 20, 40, 60, 80, 100";
    EXPECT_EQ(e.firstSeen, 1000) << "when the find was first seen";
    EXPECT_EQ(e.lastLive, 2010);
    EXPECT_EQ(e.anonymity, "anonymous") << "of the last live check";
    EXPECT_EQ(e.country, "FR");
    EXPECT_EQ(e.exit, "127.0.0.9");
    EXPECT_EQ(e.asn, 64500);
    EXPECT_EQ(e.sources, std::vector<std::string>{"http://127.0.0.1/list"});
    EXPECT_EQ(e.lastSeen, 1000);
}

TEST_F(PoolRead, ExportsPickByEveryFilterAndPutTheBestFirst)
{
    const auto db = poolOf({
        {"127.0.0.1:1", Protocol::Http, 100, true, 300},
        {"127.0.0.1:1", Protocol::Http, 200, false}, // uptime 0.5, last dead
        {"127.0.0.2:2", Protocol::Socks5, 100, true, 200, "anonymous", "FR"}, // uptime 1
        {"127.0.0.3:3", Protocol::Http, 100, true, 50},                       // uptime 1, faster
        {"127.0.0.4:4", Protocol::Https, 100, false},                         // never live
        {"127.0.0.5:5", Protocol::Http, 100, true, 900, "transparent"},
    });
    PoolFilter any;
    EXPECT_EQ(
        named(readPoolEntries(*db, any, false)),
        (std::vector<std::string>{"127.0.0.3:3/http", "127.0.0.2:2/socks5", "127.0.0.5:5/http",
                                  "127.0.0.1:1/http", "127.0.0.4:4/https"}))
        << "uptime first, then the median, dead ones too";
    const auto filtered = [](auto set) {
        PoolFilter f;
        set(f);
        return f;
    };
    const struct {
        const char* what;
        PoolFilter filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"live",
         filtered([](PoolFilter& f) { f.live = true; }),
         {"127.0.0.3:3/http", "127.0.0.2:2/socks5", "127.0.0.5:5/http"}},
        {"protocols",
         filtered([](PoolFilter& f) {
             f.protocols = {Protocol::Socks5, Protocol::Https};
         }),
         {"127.0.0.2:2/socks5", "127.0.0.4:4/https"}},
        {"anonymity",
         filtered([](PoolFilter& f) {
             f.anonymity = {"anonymous", "transparent"};
         }),
         {"127.0.0.2:2/socks5", "127.0.0.5:5/http"}},
        {"country", filtered([](PoolFilter& f) { f.countries = {"FR"}; }), {"127.0.0.2:2/socks5"}},
        {"max-ms",
         filtered([](PoolFilter& f) { f.maxMs = 300; }),
         {"127.0.0.3:3/http", "127.0.0.2:2/socks5", "127.0.0.1:1/http"}},
        {"min-uptime",
         filtered([](PoolFilter& f) { f.minUptime = 0.5; }),
         {"127.0.0.3:3/http", "127.0.0.2:2/socks5", "127.0.0.5:5/http", "127.0.0.1:1/http"}},
        {"two at once",
         filtered([](PoolFilter& f) {
             f.live = true;
             f.maxMs = 250;
         }),
         {"127.0.0.3:3/http", "127.0.0.2:2/socks5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(named(readPoolEntries(*db, c.filter, false)), c.expected);
    }
}

TEST_F(PoolRead, SeenWithinCountsFromTheLastSightingInAnySource)
{
    const std::string file = path("pool.db");
    {
        ProxyPool pool(file);
        pool.recordFind(at("127.0.0.1:1"), nullptr, "http://127.0.0.1/a", 1000);
        pool.recordFind(at("127.0.0.2:2"), nullptr, "http://127.0.0.1/a", 1000);
        pool.recordFind(at("127.0.0.2:2"), nullptr, "http://127.0.0.1/b", 5000);
        pool.recordOutcome(outcomeOf({"127.0.0.1:1", Protocol::Http, 5100, true}));
        pool.recordOutcome(outcomeOf({"127.0.0.2:2", Protocol::Http, 5100, true}));
        pool.commit();
    }
    const auto db = openPoolDatabase(file, false);
    PoolFilter f;
    f.now = 6000;
    f.seenWithin = 1500;
    const std::vector<PoolEntry> recent = readPoolEntries(*db, f, false);
    ASSERT_EQ(named(recent), std::vector<std::string>{"127.0.0.2:2/http"});
    f.anonymity = {"elite"};
    f.countries = {"DE"};
    EXPECT_EQ(named(readPoolEntries(*db, f, false)), named(recent)) << "with the others too";
    EXPECT_EQ(recent.front().sources,
              (std::vector<std::string>{"http://127.0.0.1/a", "http://127.0.0.1/b"}));
}

TEST_F(PoolRead, ReChecksTakeTheNeverCheckedThenTheLiveThenTheDeadEachOldestFirst)
{
    const auto db = poolOf(
        {
            {"127.0.0.1:1", Protocol::Http, 300, false},
            {"127.0.0.2:2", Protocol::Http, 200, true},
            {"127.0.0.3:3", Protocol::Socks5, 100, false},
            {"127.0.0.4:4", Protocol::Http, 400, true},
            {"127.0.0.2:2", Protocol::Socks4, 150, true},
        },
        {"127.0.0.7:7"});
    EXPECT_EQ(due(*db, {}), (std::vector<std::string>{"127.0.0.7:7/never", "127.0.0.2:2/socks4",
                                                      "127.0.0.2:2/http", "127.0.0.4:4/http",
                                                      "127.0.0.3:3/socks5", "127.0.0.1:1/http"}));
    EXPECT_EQ(due(*db, {}, 3), (std::vector<std::string>{"127.0.0.7:7/never", "127.0.0.2:2/socks4",
                                                         "127.0.0.2:2/http"}));
    EXPECT_EQ(due(*db, {Protocol::Socks5, Protocol::Socks4}),
              (std::vector<std::string>{"127.0.0.7:7/never", "127.0.0.2:2/socks4",
                                        "127.0.0.3:3/socks5"}));
    // An entry of a name that is no protocol (a file edited by hand) never stands first.
    db->exec("UPDATE entries SET protocol = 'gopher', last_checked = 1, recent = '10000100' "
             "WHERE protocol = 'socks5'");
    EXPECT_EQ(due(*db, {}, 2),
              (std::vector<std::string>{"127.0.0.7:7/never", "127.0.0.2:2/socks4"}));
    std::string source;
    dueChecks(*db, {}, true, [&](const PoolDue& d) {
        source = d.source;
        return false;
    });
    EXPECT_EQ(source, "http://127.0.0.1/other") << "where the find was seen";
}

TEST_F(PoolRead, ForgettingRemovesWhatWasNotLiveSinceTheCutOff)
{
    const std::string file = path("pool.db");
    {
        ProxyPool pool(file);
        for (const char* find : {"127.0.0.1:1", "127.0.0.2:2", "127.0.0.3:3", "127.0.0.4:4"})
            pool.recordFind(at(find), nullptr, "http://127.0.0.1/list", 1000);
        pool.recordFind(at("127.0.0.5:5"), nullptr, "http://127.0.0.1/list", 1000); // never checked
        pool.recordFind(at("127.0.0.6:6"), nullptr, "http://127.0.0.1/list", 1000);
        pool.recordFind(at("127.0.0.6:6"), nullptr, "http://127.0.0.1/list", 9000); // seen again
        for (const Check& c : std::vector<Check>{
                 {"127.0.0.1:1", Protocol::Http, 2000, true}, // live long ago, dead since
                 {"127.0.0.1:1", Protocol::Http, 9500, false},
                 {"127.0.0.2:2", Protocol::Http, 8000, true},  // live lately
                 {"127.0.0.3:3", Protocol::Http, 2000, false}, // never live, first checked long ago
                 {"127.0.0.3:3", Protocol::Http, 9500, false},
                 {"127.0.0.4:4", Protocol::Http, 8500, false}, // never live, first checked lately
                 {"127.0.0.2:2", Protocol::Socks5, 2000, false},
             })
            pool.recordOutcome(outcomeOf(c));
        pool.commit();
    }
    const auto db = openPoolDatabase(file, false);
    EXPECT_EQ(forgetStale(*db, 5000), 3);
    EXPECT_EQ(named(readPoolEntries(*db, {}, false)),
              (std::vector<std::string>{"127.0.0.2:2/http", "127.0.0.4:4/http"}));
    EXPECT_EQ(db->integer("SELECT count(*) FROM checks"), 2) << "their checks went with them";
    SqliteStatement finds(*db, "SELECT port FROM finds ORDER BY port");
    std::vector<std::int64_t> ports;
    while (finds.step())
        ports.push_back(finds.integer(0));
    EXPECT_EQ(ports, (std::vector<std::int64_t>{2, 4, 6}))
        << "a find without entries stays while a source shows it";
    EXPECT_EQ(db->integer("SELECT count(*) FROM sightings"), 3);
    EXPECT_EQ(forgetStale(*db, 5000), 0) << "nothing more to forget";
}

TEST_F(PoolRead, StatsCountByProtocolAnonymityCountryUptimeAndSource)
{
    const std::string file = path("pool.db");
    {
        ProxyPool pool(file);
        pool.recordFind(at("127.0.0.1:1"), nullptr, "http://127.0.0.1/a", 1000);
        pool.recordFind(at("127.0.0.1:1"), nullptr, "http://127.0.0.1/b", 1000);
        pool.recordFind(at("127.0.0.2:2"), nullptr, "http://127.0.0.1/a", 1000);
        pool.recordFind(at("127.0.0.3:3"), nullptr, "http://127.0.0.1/b", 1000);
        pool.recordFind(at("127.0.0.4:4"), nullptr, "http://127.0.0.1/b", 1000);
        for (const Check& c : std::vector<Check>{
                 {"127.0.0.1:1", Protocol::Http, 2000, true},
                 {"127.0.0.1:1", Protocol::Socks5, 2000, true, 10, "anonymous", "FR"},
                 {"127.0.0.2:2", Protocol::Http, 2000, true},
                 {"127.0.0.2:2", Protocol::Http, 2100, false},
                 {"127.0.0.3:3", Protocol::Http, 2000, false},
             })
            pool.recordOutcome(outcomeOf(c));
        pool.commit();
    }
    const auto db = openPoolDatabase(file, false);
    const PoolStats s = readPoolStats(*db);
    EXPECT_EQ(s.finds, 4);
    EXPECT_EQ(s.neverChecked, 1);
    EXPECT_EQ(s.entries, 4);
    EXPECT_EQ(s.liveNow, 2);
    ASSERT_EQ(s.protocols.size(), 2u);
    EXPECT_EQ(s.protocols[0].name, "http");
    EXPECT_EQ(s.protocols[0].entries, 3);
    EXPECT_EQ(s.protocols[0].liveNow, 1);
    EXPECT_EQ(s.protocols[1].name, "socks5");
    EXPECT_EQ(s.protocols[1].liveNow, 1);
    ASSERT_EQ(s.anonymity.size(), 2u);
    EXPECT_EQ(s.anonymity[0].name, "anonymous");
    EXPECT_EQ(s.anonymity[1].name, "elite");
    ASSERT_EQ(s.countries.size(), 2u);
    EXPECT_EQ(s.countries[0].name, "DE");
    EXPECT_EQ(s.countries[1].liveNow, 1);
    EXPECT_EQ(s.uptimeBands[0], 1); // 127.0.0.3
    EXPECT_EQ(s.uptimeBands[1], 0);
    EXPECT_EQ(s.uptimeBands[2], 1); // 127.0.0.2: one of two
    EXPECT_EQ(s.uptimeBands[3], 2);
    ASSERT_EQ(s.sources.size(), 2u);
    const PoolStats::Source& a = s.sources[0];
    EXPECT_EQ(a.address, "http://127.0.0.1/a");
    EXPECT_EQ(a.finds, 2);
    EXPECT_EQ(a.distinct, 1) << "127.0.0.2 is in a alone";
    EXPECT_EQ(a.everLive, 2);
    EXPECT_EQ(a.liveNow, 1);
    const PoolStats::Source& b = s.sources[1];
    EXPECT_EQ(b.finds, 3);
    EXPECT_EQ(b.distinct, 2);
    EXPECT_EQ(b.everLive, 1);
    EXPECT_EQ(b.liveNow, 1);
}

TEST_F(PoolRead, AFileOfTheFirstVersionIsUpgradedInPlace)
{
    const std::string file = path("old.db");
    {
        std::ifstream fixture(QUARRIX_POOL_FIXTURES "/pool-version-1.sql");
        ASSERT_TRUE(fixture) << "the fixture";
        std::stringstream sql;
        sql << fixture.rdbuf();
        SqliteDatabase db(file, false, 1000);
        db.exec(sql.str());
        ASSERT_EQ(db.integer("PRAGMA user_version"), 1);
    }
    {
        ProxyPool pool(file); // upgrades it
        pool.recordOutcome(outcomeOf({"127.0.0.1:8080", Protocol::Http, 1500, false}));
        pool.commit();
    }
    const auto db = openPoolDatabase(file, false);
    EXPECT_EQ(db->integer("PRAGMA user_version"), kPoolSchemaVersion);
    EXPECT_EQ(db->integer("SELECT count(*) FROM checks"), 6) << "every old check kept";
    const std::vector<PoolEntry> entries = readPoolEntries(*db, {}, true);
    ASSERT_EQ(named(entries),
              (std::vector<std::string>{"127.0.0.1:8080/http", "127.0.0.1:8080/socks5"}));
    const PoolEntry& http = entries[0];
    EXPECT_EQ(http.checks, 5);
    EXPECT_EQ(http.recent.live, 3);
    EXPECT_FALSE(http.recent.lastLive) << "the new dead check is the last";
    EXPECT_EQ(http.recent.medianMs, 100) << "of 80, 100, 120";
    EXPECT_EQ(http.anonymity, "elite");
    EXPECT_EQ(http.country, "DE");
    EXPECT_EQ(http.asn, 64500);
    EXPECT_EQ(http.lastLive, 1400);
    EXPECT_FALSE(http.altered.has_value()) << "the last live check fetched no page";
    EXPECT_EQ(http.exit, "127.0.0.2");
    ASSERT_TRUE(http.login.has_value());
    EXPECT_EQ(http.login->password, "s3cret");
    EXPECT_EQ(entries[1].checks, 1);
    EXPECT_EQ(entries[1].recent.live, 0);
    EXPECT_EQ(due(*db, {}, 1), std::vector<std::string>{"127.0.0.2:3128/never"});
}

} // namespace
