// How a server's upstreams are chosen: the order of each rotation, a country, sticky keys
// that keep their upstream while others are benched, and benching after failures in a row.
#include "serve/UpstreamTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace quarrix;

namespace {

std::vector<Upstream> upstreams(std::initializer_list<std::int64_t> ms)
{
    std::vector<Upstream> out;
    std::uint16_t port = 1000;
    for (const std::int64_t m : ms) {
        Upstream u;
        u.address = *parseProxyAddress("127.0.0.1:" + std::to_string(port++));
        u.milliseconds = m;
        u.country = port % 2 == 0 ? "DE" : "FR";
        out.push_back(u);
    }
    return out;
}

TEST(UpstreamTable, EachRotationPutsItsChoiceFirstAndTheOthersAfter)
{
    UpstreamTable round(upstreams({30, 10, 20}), Rotation::RoundRobin);
    EXPECT_EQ(round.pick(3), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(round.pick(3), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(round.pick(2), (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(round.pick(1), (std::vector<std::size_t>{0}));

    UpstreamTable fastest(upstreams({30, 10, 20}), Rotation::Fastest);
    EXPECT_EQ(fastest.pick(3), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(fastest.pick(3, {}, "DE"), (std::vector<std::size_t>{1})) << "of the country";

    UpstreamTable random(upstreams({1, 1, 1, 1}), Rotation::Random, 7);
    std::set<std::size_t> firsts;
    for (int i = 0; i < 40; ++i) {
        const std::vector<std::size_t> order = random.pick(4);
        ASSERT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 4u) << "each once";
        firsts.insert(order.front());
    }
    EXPECT_EQ(firsts.size(), 4u) << "any may come first";
}

TEST(UpstreamTable, AStickyKeyKeepsItsUpstreamWhileOthersComeAndGo)
{
    UpstreamTable sticky(upstreams({1, 1, 1, 1, 1, 1, 1, 1}), Rotation::Sticky);
    std::map<std::string, std::size_t> first;
    std::set<std::size_t> used;
    for (int k = 0; k < 64; ++k) {
        const std::string key = "session-" + std::to_string(k);
        first[key] = sticky.pick(1, key).front();
        used.insert(first[key]);
        EXPECT_EQ(sticky.pick(1, key).front(), first[key]) << "the same again";
    }
    EXPECT_GE(used.size(), 6u) << "keys spread over the upstreams";
    // Benching one moves only the keys that were on it.
    for (int i = 0; i < UpstreamTable::kBenchAfter; ++i)
        sticky.failed(first["session-0"]);
    for (const auto& [key, upstream] : first) {
        const std::size_t now = sticky.pick(1, key).front();
        if (upstream == first["session-0"])
            EXPECT_NE(now, upstream) << key;
        else
            EXPECT_EQ(now, upstream) << key;
    }
}

TEST(UpstreamTable, ThreeFailuresInARowBenchAnUpstreamUntilItIsRestored)
{
    UpstreamTable table(upstreams({1, 2}), Rotation::Fastest);
    EXPECT_FALSE(table.failed(0));
    EXPECT_FALSE(table.failed(0));
    table.succeeded(0); // the count starts again
    EXPECT_FALSE(table.failed(0));
    EXPECT_FALSE(table.failed(0));
    EXPECT_TRUE(table.failed(0)) << "the third in a row";
    EXPECT_FALSE(table.failed(0)) << "benched once";
    EXPECT_TRUE(table.benched(0));
    EXPECT_EQ(table.serving(), 1u);
    EXPECT_EQ(table.pick(3), (std::vector<std::size_t>{1}));
    for (int i = 0; i < UpstreamTable::kBenchAfter; ++i)
        table.failed(1);
    EXPECT_EQ(table.pick(3), (std::vector<std::size_t>{})) << "none serves";
    table.restore(0);
    EXPECT_EQ(table.pick(3), (std::vector<std::size_t>{0}));
}

} // namespace
