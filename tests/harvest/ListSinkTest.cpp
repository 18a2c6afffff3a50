#include "harvest/ListSink.h"
#include "lists/MemoryLineList.h"
#include "tests/support/ListLines.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

// A list that counts its blocks.
struct CountingList : MemoryLineList {
    int blocks = 0;
    bool appendBlock(const QString& block, const std::function<bool()>& skip) override
    {
        ++blocks;
        return MemoryLineList::appendBlock(block, skip);
    }
};

TEST(ListSink, AppendsWhatItIsGivenInBlocksAndNothingAfterStop)
{
    CountingList list;
    bool stop = false;
    ListSink sink(list, [&] { return stop; });
    // Lines longer than any find, a block of them more than the room kept for finds.
    const auto line = [](int i) { return std::to_string(i) + std::string(40, '.'); };
    for (int i = 0; i < kAppendBatch + 4; ++i)
        EXPECT_TRUE(sink.write(line(i)));
    // The finds of a text of 16-bit characters, in them.
    const std::string last = line(kAppendBatch + 4);
    EXPECT_TRUE(sink.writeWide(std::u16string(last.begin(), last.end())));
    EXPECT_EQ(list.blocks, 1) << "a full block goes at once";
    sink.flush();
    EXPECT_EQ(list.blocks, 2) << "the rest on flush";
    ASSERT_EQ(list.count(), kAppendBatch + 5);
    EXPECT_EQ(list.line(3).toStdString(), line(3));
    EXPECT_EQ(list.line(kAppendBatch + 4).toStdString(), line(kAppendBatch + 4));
    EXPECT_EQ(sink.appended(), kAppendBatch + 5);

    stop = true;
    sink.write("1.1.1.1:1");
    sink.flush();
    EXPECT_FALSE(sink.write("2.2.2.2:2")) << "stopped: dropped";
    sink.flush();
    EXPECT_EQ(list.count(), kAppendBatch + 5);
    EXPECT_EQ(list.blocks, 2) << "the list is not asked again";
}

} // namespace
