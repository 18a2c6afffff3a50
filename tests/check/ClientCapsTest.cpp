// Who may hold a connection: a share per address, a cap in all, the idle longest making room.
#include "check/ClientCaps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace quarrix;

namespace {

TEST(ClientCaps, AShareForEachAddressAndTheIdleLongestMakeRoom)
{
    ClientCaps caps(3, 2);
    std::string evicted;
    const auto place = [&](std::uint32_t address, const char* name) {
        return caps.admit(address, [&evicted, name] { evicted += name; });
    };
    auto a = place(1, "a");
    auto b = place(1, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(place(1, "c"), nullptr) << "address 1 holds its share";
    auto d = place(2, "d");
    ASSERT_TRUE(d);
    EXPECT_EQ(caps.held(), 3);

    // All taken, and nobody idle: a new one is turned away, whatever its address.
    EXPECT_EQ(place(3, "e"), nullptr);
    EXPECT_EQ(evicted, "");

    // Idle in the order d, a: d goes first, then a; b, inside a request, stays.
    d->idle();
    a->idle();
    auto f = place(3, "f");
    ASSERT_TRUE(f);
    EXPECT_EQ(evicted, "d");
    EXPECT_FALSE(d->held());
    auto g = place(4, "g");
    ASSERT_TRUE(g);
    EXPECT_EQ(evicted, "da");
    EXPECT_TRUE(b->held());
    EXPECT_EQ(place(5, "h"), nullptr) << "b, f and g are busy";

    // Busy again before the new one came: not made to leave.
    f->idle();
    f->busy();
    EXPECT_EQ(place(5, "h"), nullptr);
    EXPECT_EQ(caps.held(), 3);

    // A place given back, by its going or by its owner's, is free again, once.
    d.reset();
    a.reset();
    EXPECT_EQ(caps.held(), 3) << "those made to leave were counted out when they were";
    g.reset();
    EXPECT_EQ(caps.held(), 2);
    EXPECT_TRUE(place(1, "i")) << "address 1 holds only b now";
}

TEST(ClientCaps, AnAddressAtItsShareMakesRoomWithItsOwnIdleLongest)
{
    ClientCaps caps(100, 3);
    std::string evicted;
    const auto place = [&](std::uint32_t address, char name) {
        return caps.admit(address, [&evicted, name] { evicted += name; });
    };
    auto a = place(1, 'a');
    auto b = place(1, 'b');
    auto c = place(1, 'c');
    auto other = place(2, 'o');
    ASSERT_TRUE(a && b && c && other);
    other->idle(); // idle longer than any of address 1's, yet not theirs to evict
    b->idle();
    a->idle();

    auto d = place(1, 'd');
    ASSERT_TRUE(d) << "an address at its share, with an idle one";
    EXPECT_EQ(evicted, "b") << "its own idle longest";
    EXPECT_FALSE(b->held());
    EXPECT_TRUE(other->held());
    auto e = place(1, 'e');
    ASSERT_TRUE(e);
    EXPECT_EQ(evicted, "ba");
    EXPECT_EQ(caps.held(), 4) << "each made to leave gave its place back";

    // c, d and e are inside requests: the fourth is refused, and no one made to leave.
    EXPECT_EQ(place(1, 'f'), nullptr);
    EXPECT_EQ(evicted, "ba");
    EXPECT_TRUE(other->held());
    auto g = place(2, 'g');
    EXPECT_TRUE(g) << "another address is not touched by address 1's share";
    EXPECT_EQ(evicted, "ba");

    // Idle, then busy again before the new one came: not made to leave.
    d->idle();
    d->busy();
    EXPECT_EQ(place(1, 'h'), nullptr);
    e->idle();
    EXPECT_TRUE(place(1, 'i'));
    EXPECT_EQ(evicted, "bae");
}

// A proxy opens a connection and sends its request at once: one that has not asked yet is not
// made to leave for another of its address, only for room in all.
TEST(ClientCaps, AConnectionThatHasNotAskedYetMakesRoomInAllOnly)
{
    ClientCaps caps(3, 2);
    std::string evicted;
    const auto place = [&](std::uint32_t address, char name) {
        return caps.admit(address, [&evicted, name] { evicted += name; });
    };
    auto fresh = place(1, 'f');
    auto kept = place(1, 'k');
    ASSERT_TRUE(fresh && kept);
    fresh->idle(false);
    EXPECT_EQ(place(1, 'x'), nullptr) << "its own new connection stays";
    EXPECT_EQ(evicted, "");
    kept->idle(true);
    auto next = place(1, 'n');
    ASSERT_TRUE(next) << "its kept-alive one makes room";
    EXPECT_EQ(evicted, "k");
    EXPECT_TRUE(fresh->held());

    // All three places taken: the new one that never asked gives way for another address.
    auto third = place(3, 't');
    ASSERT_TRUE(third);
    auto other = place(2, 'o');
    ASSERT_TRUE(other);
    EXPECT_EQ(evicted, "kf");
    EXPECT_FALSE(fresh->held());
    fresh->busy(); // it asks after all: of no list any more
    EXPECT_EQ(caps.held(), 3);
}

// Many slow heads from few addresses: when every place is taken and none is idle, a newcomer
// from an address holding fewer places takes the place of the biggest address's connection
// that has waited longest for its head; a connection whose head is whole never leaves.
TEST(ClientCaps, WhenAllIsTakenANewcomerOfASmallAddressTakesABigOnesSlowestHead)
{
    ClientCaps caps(8, 6);
    std::string evicted;
    const auto place = [&](std::uint32_t address, const char* name) {
        return caps.admit(address, [&evicted, name] { evicted += std::string(name) + ' '; });
    };
    auto a1 = place(1, "a1");
    auto a2 = place(1, "a2");
    auto a3 = place(1, "a3");
    auto a4 = place(1, "a4");
    auto a5 = place(1, "a5");
    auto b1 = place(2, "b1");
    auto b2 = place(2, "b2");
    auto c1 = place(3, "c1");
    ASSERT_TRUE(a1 && a2 && a3 && a4 && a5 && b1 && b2 && c1);
    for (auto* heading : {&a1, &a2, &a3, &a4, &b1, &c1})
        (*heading)->heading();
    a3->busy(); // its head is whole; a5 and b2 are inside requests from the start

    auto n1 = place(4, "n1");
    ASSERT_TRUE(n1);
    EXPECT_EQ(evicted, "a1 ") << "the biggest address's longest wait for a head";
    auto n2 = place(4, "n2");
    ASSERT_TRUE(n2);
    EXPECT_EQ(evicted, "a1 a2 ");
    EXPECT_EQ(place(4, "n3"), nullptr) << "address 1 holds three now, address 4 two";
    EXPECT_EQ(place(1, "a6"), nullptr) << "never from its own address";
    EXPECT_EQ(evicted, "a1 a2 ");

    auto e1 = place(5, "e1");
    ASSERT_TRUE(e1);
    EXPECT_EQ(evicted, "a1 a2 a4 ") << "address 1 is still the biggest with a slow head";
    auto f1 = place(6, "f1");
    ASSERT_TRUE(f1);
    EXPECT_EQ(evicted, "a1 a2 a4 b1 ")
        << "address 1's and 4's heads are whole: address 2's slow one goes";
    EXPECT_TRUE(a3->held() && a5->held() && b2->held() && n1->held() && n2->held());

    // c1 is the last slow head, and address 3 holds no more than a newcomer would.
    EXPECT_EQ(place(7, "g1"), nullptr);
    EXPECT_TRUE(c1->held());
    EXPECT_EQ(caps.held(), 8);
    // A kept-alive one makes room for anyone, whatever the addresses hold.
    b2->idle(true);
    auto g1 = place(7, "g1");
    ASSERT_TRUE(g1);
    EXPECT_EQ(evicted, "a1 a2 a4 b1 b2 ");
}

TEST(ClientCaps, OneAddressNeverTakesEveryPlace)
{
    ClientCaps caps(8, 100);
    EXPECT_EQ(caps.share(), 6) << "three quarters of all, whatever the share asked";
    std::vector<std::unique_ptr<ClientCaps::Place>> busy;
    for (int i = 0; i < 6; ++i)
        busy.push_back(caps.admit(1, nullptr));
    EXPECT_EQ(caps.admit(1, nullptr), nullptr);
    for (std::uint32_t other = 2; other < 4; ++other) {
        busy.push_back(caps.admit(other, nullptr));
        EXPECT_TRUE(busy.back()) << other;
    }
    EXPECT_EQ(ClientCaps(1, 100).share(), 1);
    EXPECT_EQ(ClientCaps(1024, 256).share(), 256);
}

TEST(ClientCaps, ABurstIsOverOnceThreeQuartersHaveGone)
{
    ClientCaps caps(1000, 1000);
    std::vector<std::unique_ptr<ClientCaps::Place>> places;
    for (int i = 0; i < 100; ++i)
        places.push_back(caps.admit(1, nullptr));
    EXPECT_FALSE(caps.burstOver());
    places.resize(26);
    EXPECT_FALSE(caps.burstOver());
    places.resize(25);
    EXPECT_TRUE(caps.burstOver());
    EXPECT_FALSE(caps.burstOver()) << "once";

    ClientCaps small(1000, 1000);
    std::vector<std::unique_ptr<ClientCaps::Place>> few;
    for (int i = 0; i < 10; ++i)
        few.push_back(small.admit(1, nullptr));
    few.clear();
    EXPECT_FALSE(small.burstOver()) << "ten connections are no burst";
}

} // namespace
