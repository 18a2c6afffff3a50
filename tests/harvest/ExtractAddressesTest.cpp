#include "harvest/ExtractAddresses.h"
#include "lists/MemoryLineList.h"
#include "match/AddressScan.h"
#include "match/CellsScan.h"
#include "match/FindText.h"
#include "match/StrictScan.h"
#include "tests/support/ListLines.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

QStringList findsOf(const QString& page)
{
    MemoryLineList results;
    ExtractAddresses(page, results);
    return test::linesOf(results);
}

struct Case {
    const char* name;
    QString page;
    QStringList finds;
};

TEST(ExtractAddresses, FindsEveryAddressInPageOrder)
{
    const QString nul(QChar(0));
    const QString arabicZero(QChar(0x0660));
    const Case cases[] = {
        {"empty page", "", {}},
        {"two apart", "10.0.0.1:3128 a 10.0.0.2:8080", {"10.0.0.1:3128", "10.0.0.2:8080"}},
        {"duplicates kept", "1.1.1.1:80 1.1.1.1:80", {"1.1.1.1:80", "1.1.1.1:80"}},
        {"no port digits", "1.2.3.4: 80", {}},
        {"three numbers", "1.2.3:80", {}},
        {"four digits first", "1234.5.6.7:80", {"234.5.6.7:80"}},
        {"long first run", "99991.2.3.4:5", {"991.2.3.4:5"}},
        {"seven port digits", "1.2.3.4:1234567", {"1.2.3.4:12345"}},
        {"letters after port", "1.2.3.4:80abc", {"1.2.3.4:80"}},
        {"no value checks",
         "999.999.999.999:99999 0.0.0.0:0",
         {"999.999.999.999:99999", "0.0.0.0:0"}},
        {"find after five-digit port", "1.2.3.4:567890.1.1.1:80", {"1.2.3.4:56789", "0.1.1.1:80"}},
        {"next starts after the port", "1.2.3.4:5.6.7.8:9", {"1.2.3.4:5"}},
        {"four digits in a middle group", "1.2345.6.7:80", {}},
        {"four digits last group", "1.2.3.4567:80", {}},
        {"ip and port in cells", "<td>1.2.3.4</td><td>8080</td>", {}},
        {"blank before port", "1.2.3.4 :80 1.2.3.4: 80", {}},
        {"double dot", "1..2.3.4:80 1.2..3.4:80", {}},
        {"nul hides the rest", "1.1.1.1:1" + nul + "2.2.2.2:2", {"1.1.1.1:1"}},
        {"nul far into the page",
         QString(100, u' ') + "1.1.1.1:1" + nul + QString(100, u' ') + "2.2.2.2:2",
         {"1.1.1.1:1"}},
        {"nul inside the port", "1.1.1.1:12" + nul + "3", {"1.1.1.1:12"}},
        {"other digits never match", arabicZero + ".1.1.1:1 1.1.1.1:" + arabicZero, {}},
        {"other digit before the first group", arabicZero + "1.1.1.1:1", {"1.1.1.1:1"}},
        {"at the very end", "x1.2.3.4:5", {"1.2.3.4:5"}},
        {"colon at the end", "1.2.3.4:", {}},
        {"url with port", "http://127.0.0.1:3128/x", {"127.0.0.1:3128"}},
        {"ip in a longer dotted run", "1.2.3.4.5.6:7", {"3.4.5.6:7"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findsOf(c.page), c.finds) << c.name;
}

TEST(ExtractAddresses, FindsOnBytesAndOnTextAgree)
{
    const std::string page = "a1.2.3.4:5b 1234.5.6.7:80 x\xff"
                             "9.9.9.9:99999999";
    std::vector<std::string> byteFinds;
    scanAddresses(page.data(), page.data() + page.size(), [&](const char* begin, const char* end) {
        byteFinds.emplace_back(begin, end);
        return true;
    });
    const QStringList textFinds = findsOf(QString::fromLatin1(page));
    ASSERT_EQ(byteFinds.size(), static_cast<std::size_t>(textFinds.size()));
    for (std::size_t i = 0; i < byteFinds.size(); ++i)
        EXPECT_EQ(QString::fromStdString(byteFinds[i]), textFinds.at(static_cast<qsizetype>(i)));
    EXPECT_EQ(textFinds, (QStringList{"1.2.3.4:5", "234.5.6.7:80", "9.9.9.9:99999"}));
}

TEST(ExtractAddresses, ManyFindsArriveInBatchesInOrder)
{
    QString page;
    const int total = 3 * kAppendBatch + 7;
    for (int i = 0; i < total; ++i)
        page += QString("10.0.%1.%2:%3 ").arg(i / 256).arg(i % 256).arg(i);

    struct CountingList : MemoryLineList {
        int batches = 0;
        bool appendBlock(const QString& block, const std::function<bool()>& skip) override
        {
            ++batches;
            EXPECT_LE(block.count(u'\n'), kAppendBatch);
            return MemoryLineList::appendBlock(block, skip);
        }
    };
    CountingList results;
    ExtractAddresses(page, results);
    ASSERT_EQ(results.count(), total);
    EXPECT_EQ(results.batches, 4);
    EXPECT_EQ(results.line(0), "10.0.0.0:0");
    const int last = total - 1;
    EXPECT_EQ(results.line(last),
              QString("10.0.%1.%2:%3").arg(last / 256).arg(last % 256).arg(last));
}

TEST(ExtractAddresses, StopRequestEndsTheSearch)
{
    QString page;
    for (int i = 0; i < 5 * kAppendBatch; ++i)
        page += "1.1.1.1:1 ";
    MemoryLineList results;
    int asked = 0;
    // Answers "stop" from the second batch on.
    ExtractAddresses(page, results, [&] { return ++asked > 2; });
    EXPECT_EQ(results.count(), kAppendBatch);
    EXPECT_LE(asked, 4) << "the search ends once stopped";

    MemoryLineList none;
    EXPECT_EQ(ExtractAddresses(page, none, [] { return true; }), 0);
    EXPECT_EQ(none.count(), 0);
}

TEST(ExtractAddresses, ALongPageWithFewFindsSeesTheStopRequest)
{
    // One find, at the end of three pieces of text: the search must not get there once stop
    // is asked for, though no batch fills up to look at it before.
    const QString page = QString(3 * kScanPiece, u' ') + "1.1.1.1:1";
    for (const MatchMode mode : {MatchMode::Classic, MatchMode::Strict, MatchMode::Cells}) {
        MemoryLineList results;
        int asked = 0;
        EXPECT_EQ(ExtractAddresses(
                      page, results, [&] { return ++asked > 1; }, mode),
                  0);
        EXPECT_EQ(results.count(), 0);
        EXPECT_EQ(asked, 2) << "asked after the first piece, and the search ended there";
    }
}

// The finds of one search over the whole text, by the scanners themselves.
QStringList wholeSearch(const QString& page, MatchMode mode)
{
    QStringList finds;
    const auto* text = reinterpret_cast<const char16_t*>(page.utf16());
    const auto add = [&](const char16_t* begin, const char16_t* end) {
        char16_t printed[kMaxProxyText];
        if (mode == MatchMode::Classic)
            finds.append(QString::fromUtf16(begin, end - begin));
        else
            finds.append(QString::fromUtf16(printed, formatFind(begin, end, printed) - printed));
        return true;
    };
    if (mode == MatchMode::Classic)
        scanAddresses(text, text + page.size(), add);
    else if (mode == MatchMode::Strict)
        scanStrict(text, text + page.size(), add);
    else {
        std::u16string decoded;
        const char16_t* begin = text;
        const char16_t* end = cellsText(begin, text + page.size(), decoded);
        scanCells(begin, end, add);
    }
    return finds;
}

TEST(ExtractAddresses, FindsAcrossTheEndOfAPieceAreThoseOfOneSearch)
{
    // Finds that begin just before the end of the first piece, straddle it, or begin just
    // after it, in every mode; with a digit, a dot or an entity on the other side.
    const QString fragments[] = {"9999.1.2.3.4:80800 5.6.7.8:99", "1.2.3.4</td> <td>8080</td>",
                                 "&#49;.2.3.4&nbsp;80", "1.2.3.4.5.6.7.8:1",
                                 "01.2.3.4:080.5 1.1.1.1:1"};
    int finds = 0;
    for (const QString& fragment : fragments) {
        for (int offset = -32; offset <= 2; ++offset) {
            QString page(kScanPiece + 64, u' ');
            page.replace(kScanPiece + offset, fragment.size(), fragment);
            for (const MatchMode mode : {MatchMode::Classic, MatchMode::Strict, MatchMode::Cells}) {
                SCOPED_TRACE(fragment.toStdString() + " at " + std::to_string(offset) + ", mode " +
                             std::to_string(static_cast<int>(mode)));
                MemoryLineList results;
                ExtractAddresses(page, results, {}, mode);
                const QStringList expected = wholeSearch(page, mode);
                finds += static_cast<int>(expected.size());
                EXPECT_EQ(test::linesOf(results), expected);
            }
        }
    }
    EXPECT_GT(finds, 100);

    // A U+0000 hides the rest of the page, however many pieces the rest fills.
    const QString hidden = "1.1.1.1:1" + QString(QChar(0)) + QString(kScanPiece + 9, u' ') +
                           "2.2.2.2:2 <td>3.3.3.3</td><td>3</td>";
    for (const MatchMode mode : {MatchMode::Classic, MatchMode::Strict, MatchMode::Cells}) {
        MemoryLineList results;
        ExtractAddresses(hidden, results, {}, mode);
        EXPECT_EQ(test::linesOf(results), QStringList{"1.1.1.1:1"});
    }
}

TEST(ExtractAddresses, CountsWhatWasAppended)
{
    QString page;
    for (int i = 0; i < 55; ++i)
        page += "\n1.2.03.4:80\n1.2.3.4 :88 ";
    MemoryLineList all;
    EXPECT_EQ(ExtractAddresses(page, all), 55);
    EXPECT_EQ(all.count(), 55);

    // Stop arrives between the search's own check and the list's, as it can from another
    // thread: the batch is dropped and not counted.
    MemoryLineList results;
    int asked = 0;
    EXPECT_EQ(ExtractAddresses(page, results, [&] { return ++asked > 1; }), 0);
    EXPECT_EQ(results.count(), 0);
    EXPECT_EQ(asked, 2);
}

} // namespace
