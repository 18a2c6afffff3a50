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

#include <algorithm>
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

constexpr std::int64_t kDay = 86400;

// The ports of the finds the pool holds.
std::vector<std::int64_t> findPorts(SqliteDatabase& db)
{
    SqliteStatement finds(db, "SELECT port FROM finds ORDER BY port");
    std::vector<std::int64_t> ports;
    while (finds.step())
        ports.push_back(finds.integer(0));
    return ports;
}

TEST_F(PoolRead, ForgettingKeepsWhatWasLiveAtItsLastCheckHoweverLongAgo)
{
    // The last re-check was on day 80; the next comes 20 days later.
    const auto db = poolOf(
        {
            {"127.0.0.1:1", Protocol::Http, 80 * kDay, true},
            {"127.0.0.2:2", Protocol::Http, 40 * kDay, false}, // dead a while, live at the last
            {"127.0.0.2:2", Protocol::Http, 80 * kDay, true},
            {"127.0.0.3:3", Protocol::Socks5, 80 * kDay, true},
        },
        {"127.0.0.4:4"}); // never checked
    EXPECT_EQ(forgetStale(*db, 15 * kDay, 100 * kDay), 0);
    EXPECT_EQ(
        named(readPoolEntries(*db, {}, false)),
        (std::vector<std::string>{"127.0.0.1:1/http", "127.0.0.3:3/socks5", "127.0.0.2:2/http"}));
    EXPECT_EQ(findPorts(*db), (std::vector<std::int64_t>{1, 2, 3, 4}))
        << "a find never checked has failed nothing";
    EXPECT_EQ(db->integer("SELECT count(*) FROM checks"), 4);
}

TEST_F(PoolRead, ForgettingTakesOnlyEntriesWhoseChecksFailedForTheWholeWindow)
{
    const std::string file = path("pool.db");
    {
        ProxyPool pool(file);
        for (int port = 1; port <= 8; ++port)
            pool.recordFind(
                at(("127.0.0." + std::to_string(port) + ":" + std::to_string(port)).c_str()),
                nullptr, "http://127.0.0.1/list", 10 * kDay);
        pool.recordFind(at("127.0.0.7:7"), nullptr, "http://127.0.0.1/list", 90 * kDay);
        for (const Check& c : std::vector<Check>{
                 // Failing for 20 days since its last live check: goes, and its find.
                 {"127.0.0.1:1", Protocol::Http, 60 * kDay, true},
                 {"127.0.0.1:1", Protocol::Http, 70 * kDay, false},
                 {"127.0.0.1:1", Protocol::Http, 80 * kDay, false},
                 // Failing for 10 days, and for 3: they stay.
                 {"127.0.0.2:2", Protocol::Http, 70 * kDay, true},
                 {"127.0.0.2:2", Protocol::Http, 80 * kDay, false},
                 {"127.0.0.3:3", Protocol::Http, 77 * kDay, true},
                 {"127.0.0.3:3", Protocol::Http, 80 * kDay, false},
                 // Never live, first checked 20 days before its last check: goes.
                 {"127.0.0.4:4", Protocol::Http, 60 * kDay, false},
                 {"127.0.0.4:4", Protocol::Http, 80 * kDay, false},
                 // The window's edge: exactly 15 days goes, a second less stays.
                 {"127.0.0.5:5", Protocol::Http, 65 * kDay, false},
                 {"127.0.0.5:5", Protocol::Http, 80 * kDay, false},
                 {"127.0.0.6:6", Protocol::Http, 65 * kDay + 1, false},
                 {"127.0.0.6:6", Protocol::Http, 80 * kDay, false},
                 // Failing for 20 days, but its list showed it on day 90: it stays.
                 {"127.0.0.7:7", Protocol::Http, 60 * kDay, false},
                 {"127.0.0.7:7", Protocol::Http, 80 * kDay, false},
                 // One entry goes, the find stays with its live one.
                 {"127.0.0.8:8", Protocol::Http, 60 * kDay, false},
                 {"127.0.0.8:8", Protocol::Http, 80 * kDay, false},
                 {"127.0.0.8:8", Protocol::Socks5, 80 * kDay, true},
             })
            pool.recordOutcome(outcomeOf(c));
        pool.recordUse({at("127.0.0.1:1"), Protocol::Http, 65 * kDay, false});
        pool.recordUse({at("127.0.0.2:2"), Protocol::Http, 75 * kDay, false});
        pool.commit();
    }
    const auto db = openPoolDatabase(file, false);
    EXPECT_EQ(forgetStale(*db, 15 * kDay, 100 * kDay), 4);
    std::vector<std::string> kept = named(readPoolEntries(*db, {}, false));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept,
              (std::vector<std::string>{"127.0.0.2:2/http", "127.0.0.3:3/http", "127.0.0.6:6/http",
                                        "127.0.0.7:7/http", "127.0.0.8:8/socks5"}));
    EXPECT_EQ(db->integer("SELECT count(*) FROM checks"), 9) << "their checks went with them";
    EXPECT_EQ(db->integer("SELECT count(*) FROM uses"), 1) << "and their uses";
    EXPECT_EQ(findPorts(*db), (std::vector<std::int64_t>{2, 3, 6, 7, 8}));
    EXPECT_EQ(db->integer("SELECT count(*) FROM sightings"), 5) << "a find goes with its sightings";
    EXPECT_EQ(forgetStale(*db, 15 * kDay, 100 * kDay), 0) << "nothing more to forget";
}

TEST_F(PoolRead, ALiveCheckWithoutGeoKeepsTheCountryAndAsnItHad)
{
    const auto db = poolOf({{"127.0.0.1:1", Protocol::Socks5, 1000, true}}); // DE, AS64500
    const auto checkedLive = [&](std::int64_t when, const char* country,
                                 std::optional<std::int64_t> asn) {
        CheckAttempt a;
        a.protocol = Protocol::Socks5;
        a.live = true;
        a.milliseconds = 70;
        a.exit = "127.0.0.8";
        a.tries.push_back({});
        PoolOutcome o = poolOutcomeOf(a, at("127.0.0.1:1"), country, asn);
        o.at = when;
        ProxyPool pool(path("pool.db"));
        pool.recordOutcome(o);
        pool.commit();
    };
    PoolFilter german;
    german.live = true;
    german.countries = {"DE"};
    checkedLive(2000, "", std::nullopt); // as a re-check of a benched upstream records it
    std::vector<PoolEntry> found = readPoolEntries(*db, german, false);
    ASSERT_EQ(found.size(), 1u) << "still chosen by its country";
    EXPECT_EQ(found[0].country, "DE");
    EXPECT_EQ(found[0].asn, 64500);
    EXPECT_EQ(found[0].exit, "127.0.0.8") << "what the check did find is taken";
    EXPECT_EQ(found[0].checks, 2);
    checkedLive(3000, "FR", 64501); // a check with geo facts replaces them
    found = readPoolEntries(*db, {}, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].country, "FR");
    EXPECT_EQ(found[0].asn, 64501);
    EXPECT_TRUE(readPoolEntries(*db, german, false).empty());
}

TEST_F(PoolRead, UsesAreCountedApartAndChangeNothingTheChecksSay)
{
    const auto db = poolOf({
        {"127.0.0.1:1", Protocol::Http, 2000, true},
        {"127.0.0.2:2", Protocol::Socks5, 1000, true},
        {"127.0.0.3:3", Protocol::Http, 1500, false},
    });
    PoolFilter live;
    live.live = true;
    const std::vector<std::string> serving = named(readPoolEntries(*db, live, false));
    const std::vector<std::string> order = due(*db, {});
    const PoolStats before = readPoolStats(*db);
    {
        ProxyPool pool(path("pool.db"));
        for (int i = 0; i < 30; ++i)
            pool.recordUse({at("127.0.0.1:1"), Protocol::Http, 3000 + i, true});
        pool.recordUse({at("127.0.0.1:1"), Protocol::Http, 2500, false});
        pool.recordUse({at("127.0.0.2:2"), Protocol::Socks5, 4000, true});
        pool.recordUse({at("127.0.0.9:9"), Protocol::Http, 4000, true}); // in no entry
        pool.recordUse({at("127.0.0.2:2"), Protocol::Http, 4000, true}); // nor this one
        pool.commit();
    }
    EXPECT_EQ(named(readPoolEntries(*db, live, false)), serving) << "what --serve reads";
    const std::vector<PoolEntry> entries = readPoolEntries(*db, {}, false);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].address.toString(), "127.0.0.1:1");
    EXPECT_EQ(entries[0].checks, 1);
    EXPECT_TRUE(entries[0].recent.lastLive);
    EXPECT_DOUBLE_EQ(entries[0].recent.uptime(), 1.0);
    EXPECT_EQ(entries[0].lastChecked, 2000);
    EXPECT_EQ(entries[0].lastLive, 2000);
    EXPECT_EQ(due(*db, {}), order) << "the re-check order";
    const PoolStats after = readPoolStats(*db);
    EXPECT_EQ(after.liveNow, before.liveNow);
    EXPECT_EQ(after.entries, 3);
    EXPECT_EQ(after.finds, 3) << "a use makes no find";
    EXPECT_EQ(
        std::vector<std::int64_t>(std::begin(after.uptimeBands), std::end(after.uptimeBands)),
        std::vector<std::int64_t>(std::begin(before.uptimeBands), std::end(before.uptimeBands)));
    EXPECT_EQ(after.uses, 32);
    EXPECT_EQ(after.failedUses, 31);
    EXPECT_EQ(db->integer("SELECT count(*) FROM checks"), 3);
    SqliteStatement uses(*db, "SELECT f.port, u.uses, u.failures, u.last_use FROM uses u JOIN "
                              "entries e ON e.id = u.entry JOIN finds f ON f.id = e.find "
                              "ORDER BY f.port");
    std::vector<std::string> rows;
    while (uses.step())
        rows.push_back(std::to_string(uses.integer(0)) + ' ' + std::to_string(uses.integer(1)) +
                       ' ' + std::to_string(uses.integer(2)) + ' ' +
                       std::to_string(uses.integer(3)));
    EXPECT_EQ(rows, (std::vector<std::string>{"1 31 30 3029", "2 1 1 4000"}));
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

// Writes a fixture's SQL into file, a pool of that version.
void writeFixture(const std::string& file, const char* name, std::int64_t version)
{
    std::ifstream fixture(std::string(QUARRIX_POOL_FIXTURES "/") + name);
    ASSERT_TRUE(fixture) << "the fixture";
    std::stringstream sql;
    sql << fixture.rdbuf();
    SqliteDatabase db(file, false, 1000);
    db.exec(sql.str());
    ASSERT_EQ(db.integer("PRAGMA user_version"), version);
}

TEST_F(PoolRead, AFileOfTheFirstVersionIsUpgradedInPlace)
{
    const std::string file = path("old.db");
    writeFixture(file, "pool-version-1.sql", 1);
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

TEST_F(PoolRead, AFileOfTheSecondVersionIsUpgradedInPlaceWithEveryRow)
{
    const std::string file = path("old.db");
    writeFixture(file, "pool-version-2.sql", 2);
    const auto rows = [&](SqliteDatabase& db) {
        std::string all;
        for (const char* table : {"sources", "finds", "sightings", "entries", "checks"}) {
            SqliteStatement query(db, std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
            all += table;
            while (query.step()) {
                all += '\n';
                for (int column = 0; column < query.columns(); ++column)
                    all += (query.isNull(column) ? "NULL" : query.text(column)) + '|';
            }
            all += '\n';
        }
        return all;
    };
    std::string before;
    {
        SqliteDatabase db(file, false, 1000);
        before = rows(db);
    }
    {
        ProxyPool pool(file); // upgrades it
        pool.recordUse({at("127.0.0.1:8080"), Protocol::Http, 1600, true});
        pool.commit();
    }
    const auto db = openPoolDatabase(file, false);
    EXPECT_EQ(db->integer("PRAGMA user_version"), kPoolSchemaVersion);
    EXPECT_EQ(rows(*db), before) << "every row as it was";
    EXPECT_EQ(db->integer("SELECT count(*) FROM checks"), 5);
    EXPECT_EQ(db->integer("SELECT uses FROM uses WHERE entry = 1"), 1) << "uses are kept now";
    const std::vector<PoolEntry> entries = readPoolEntries(*db, {}, true);
    ASSERT_EQ(named(entries),
              (std::vector<std::string>{"127.0.0.1:8080/http", "127.0.0.1:8080/socks5"}));
    EXPECT_TRUE(entries[0].recent.lastLive) << "a failed use is no check";
    EXPECT_EQ(entries[0].recent.medianMs, 100);
    EXPECT_EQ(entries[0].country, "DE");
    ASSERT_TRUE(entries[0].login.has_value());
    EXPECT_EQ(due(*db, {}, 1), std::vector<std::string>{"127.0.0.2:3128/never"});
}

} // namespace
