// quarrix-harvest --scan, run as a user would run it.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "match/AddressScan.h"
#include "match/CellsScan.h"
#include "match/FileScanner.h"
#include "match/FindText.h"
#include "match/StrictScan.h"
#include "tests/support/HarvestBinary.h"
#include "tests/support/ProxyText.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using quarrix::test::Outcome;

Outcome run(const QStringList& args)
{
    QProcess process;
    process.start(quarrix::test::harvestBinary(), args);
    process.closeWriteChannel();
    return quarrix::test::outcomeOf(process, 30000);
}

class ScanCommand : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), name, bytes);
    }
    QTemporaryDir dir;
};

TEST_F(ScanCommand, PrintsTheFindsOfEachFileInOrder)
{
    const QString first =
        write("a.html", "<td>10.0.0.1:3128</td> 1234.5.6.7:80\r\n1.2.3.4:1234567");
    const QString second =
        write("b.txt", QByteArray("\xe9t\xe9 8.8.8.8:53 ") + QByteArray(1, '\0') + "9.9.9.9:9");
    const Outcome o = run({"--scan", first, second});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "10.0.0.1:3128\n234.5.6.7:80\n1.2.3.4:12345\n8.8.8.8:53\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(ScanCommand, DecodeFindsWhatAPagesScriptsWriteAndNotWhatItsStyleHides)
{
    const QString pages = QStringLiteral(QUARRIX_FIXTURES "/../match/fixtures/hidden-ports/");
    const Outcome decoded = run({"--scan", "--match", "decode", pages + "xor-ports.html",
                                 pages + "base64.html", pages + "decoys.html"});
    EXPECT_EQ(decoded.status, 0) << decoded.err.data();
    EXPECT_EQ(decoded.out, "10.0.0.1:3128\n10.1.2.3:8080\n10.9.8.7:3128\n10.3.4.5:80\n"
                           "10.3.4.6:3128\n");
    const Outcome cells =
        run({"--scan", "--match", "cells", pages + "xor-ports.html", pages + "decoys.html"});
    EXPECT_EQ(cells.out, "10.99.99.99:81\n10.3.4.6:3128\n10.66.66.66:8080\n")
        << "the decoys, and nothing a script writes";
}

TEST_F(ScanCommand, UnreadableFileIsNamedAndTheOthersStillScanned)
{
    const QString good = write("good.txt", "192.0.2.1:1\n");
    const QString missing = dir.filePath("missing.txt");
    const Outcome o = run({"--scan", missing, good, dir.path()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "192.0.2.1:1\n");
    EXPECT_EQ(o.err, "quarrix-harvest: " + missing.toUtf8() +
                         ": No such file or directory\n"
                         "quarrix-harvest: " +
                         dir.path().toUtf8() + ": Is a directory\n");
}

TEST_F(ScanCommand, EmptyFileAndBadUsage)
{
    const QString empty = write("empty", "");
    Outcome o = run({"--scan", empty});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");

    o = run({"--scan"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "quarrix-harvest: --scan needs at least one FILE\n"
                     "Try 'quarrix-harvest --help'.\n");
}

TEST_F(ScanCommand, LargeFileWithFindsAcrossReadBlocks)
{
    QByteArray page;
    QByteArray expected;
    for (int i = 0; i < 200000; ++i) {
        const QByteArray find =
            "10." + QByteArray::number(i % 256) + ".0.1:" + QByteArray::number(i % 65536);
        page += "row " + find + " ";
        expected += find + "\n";
    }
    const Outcome o = run({"--scan", write("big.txt", page)});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.size(), expected.size());
    EXPECT_TRUE(o.out == expected);
}

TEST_F(ScanCommand, FindsAcrossReadChunksAreTheFindsOfTheWholeFile)
{
    // A few MiB of addresses packed close, some of them broken: finds stand across every
    // boundary of the reads.
    std::mt19937 rng(5);
    QByteArray soup;
    const auto digits = [&](unsigned least, unsigned most) {
        for (auto run = least + static_cast<unsigned>(rng() % (most - least + 1)); run > 0; --run)
            soup += static_cast<char>('0' + rng() % 10);
    };
    while (soup.size() < 12 * 1024 * 1024) {
        const bool longest = rng() % 2; // 21 characters, as long as a find gets
        for (int group = 0; group < 4; ++group) {
            longest ? digits(3, 3) : digits(1, 4);
            soup += group < 3 ? (rng() % 20 ? '.' : ':') : ':';
        }
        longest ? digits(5, 7) : digits(1, 7);
        soup += " .:x"[rng() % 4];
    }
    QByteArray expected;
    quarrix::scanAddresses(soup.constData(), soup.constData() + soup.size(),
                           [&](const char* b, const char* e) {
                               expected.append(b, e - b).append('\n');
                               return true;
                           });
    const Outcome o = run({"--scan", write("soup.txt", soup)});
    EXPECT_EQ(o.status, 0);
    EXPECT_GT(expected.size(), 500000);
    EXPECT_TRUE(o.out == expected) << "sizes " << o.out.size() << " and " << expected.size();
}

// The finds of a whole text by the scanners themselves, as --scan prints them.
QByteArray wholeTextFinds(const QByteArray& text, const QString& mode)
{
    QByteArray expected;
    const auto normalised = [&](const char* b, const char* e) {
        char find[quarrix::kMaxProxyText];
        expected.append(find, quarrix::formatFind(b, e, find) - find).append('\n');
        return true;
    };
    if (mode == "strict")
        quarrix::scanStrict(text.constData(), text.constData() + text.size(), normalised);
    else {
        std::string decoded;
        const char* begin = text.constData();
        const char* end = quarrix::cellsText(begin, begin + text.size(), decoded);
        quarrix::scanCells(begin, end, normalised);
    }
    return expected;
}

TEST_F(ScanCommand, EachModeFindsItsOwn)
{
    const QString page = write("page.html", "<td>1.2.3.4</td><td>8080</td> 01.2.3.4:080 "
                                            "999.1.1.1:80 &#49;.2.3.4&nbsp;99 1.2.3.4:80.5");
    const struct {
        const char* mode;
        QByteArray out;
    } cases[] = {
        {"classic", "01.2.3.4:080\n999.1.1.1:80\n1.2.3.4:80\n"},
        {"strict", "1.2.3.4:80\n"},
        {"cells", "1.2.3.4:8080\n1.2.3.4:80\n1.2.3.4:99\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Outcome o = run({"--scan", "--match", c.mode, page});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(ScanCommand, EveryModeFindsAcrossReadChunksWhatTheWholeFileHolds)
{
    // Megabytes of random proxy-list text, finds of every shape packed close, gaps near the
    // cells limit and entities among them: finds, gaps and entities stand across the reads.
    quarrix::test::ProxyTextMaker maker(23);
    maker.wide = false;
    maker.nuls = false;
    maker.longGapEvery = 40;
    QByteArray soup;
    while (soup.size() < 12 * 1024 * 1024) {
        const std::string bytes = quarrix::test::latin1Of(maker.make());
        soup.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    const QString file = write("soup.txt", soup);
    for (const QString mode : {"strict", "cells"}) {
        SCOPED_TRACE(mode.toStdString());
        const QByteArray expected = wholeTextFinds(soup, mode);
        const Outcome o = run({"--scan", "--match=" + mode, file});
        EXPECT_EQ(o.status, 0);
        EXPECT_GT(expected.count('\n'), 50000);
        EXPECT_TRUE(o.out == expected) << "sizes " << o.out.size() << " and " << expected.size();
    }
}

TEST_F(ScanCommand, CellsFindsLongerThanAChunkBoundaryAllowsAreFoundOnce)
{
    // Back to back, finds whose gaps are as long as allowed, some written in entities (six
    // bytes a character), and some one character too long: every boundary of the reads falls
    // inside one of them, at another place each time.
    QByteArray page;
    QByteArray expected;
    for (int i = 0; page.size() < 6 * 1024 * 1024; ++i) {
        const QByteArray address =
            "10.0." + QByteArray::number(i / 250 % 250) + "." + QByteArray::number(i % 250);
        const QByteArray port = QByteArray::number(1 + i % 65535);
        const int kind = i % 4;
        const QByteArray gap = kind == 0   ? QByteArray(1024, ' ')
                               : kind == 1 ? QByteArray("&nbsp;").repeated(1024)
                               : kind == 2 ? "<td title=\"" + QByteArray(1011, 'x') + "\">"
                                           : QByteArray(1025, ' ');
        page += "<td>" + address + gap + port + "</td>\n";
        if (kind != 3)
            expected += address + ":" + port + "\n";
    }
    ASSERT_EQ(wholeTextFinds(page, "cells"), expected);
    const Outcome o = run({"--scan", "--match", "cells", write("long.html", page)});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.size(), expected.size());
    EXPECT_TRUE(o.out == expected);
}

TEST_F(ScanCommand, UniqueAndFormatsAcrossFiles)
{
    const QString first = write("a.html", "192.0.2.1:80 198.51.100.2:8080 192.0.2.1:80");
    const QString second =
        write("b, \"c\".txt", "198.51.100.2:8080 203.0.113.3:3128 192.0.02.1:80");
    Outcome o = run({"--unique", "--scan", first, second});
    EXPECT_EQ(o.out, "192.0.2.1:80\n198.51.100.2:8080\n203.0.113.3:3128\n192.0.02.1:80\n");

    o = run({"--scan", "--match=strict", "--unique", "--format", "csv", first, second});
    EXPECT_EQ(o.status, 0);
    const QByteArray quoted = "\"" + second.toUtf8().replace("\"", "\"\"") + "\"";
    EXPECT_EQ(o.out, "proxy,ip,port,source\n192.0.2.1:80,192.0.2.1,80," + first.toUtf8() +
                         "\n198.51.100.2:8080,198.51.100.2,8080," + first.toUtf8() +
                         "\n203.0.113.3:3128,203.0.113.3,3128," + quoted + "\n");

    o = run({"--scan", "--format=json", second});
    const QByteArray escaped = "\"" + second.toUtf8().replace("\"", "\\\"") + "\"";
    EXPECT_EQ(o.out.split('\n').first(),
              R"({"proxy":"198.51.100.2:8080","ip":"198.51.100.2","port":8080,"source":)" +
                  escaped + "}");
    EXPECT_EQ(o.out.count('\n'), 3);

    o = run({"--scan", "--format=url", first});
    EXPECT_EQ(o.out, "http://192.0.2.1:80\nhttp://198.51.100.2:8080\nhttp://192.0.2.1:80\n");
}

TEST_F(ScanCommand, WhatStandsBeforeAChunkStillBoundsTheFindAfterIt)
{
    // When no find reaches over them, the reads are searched in pieces of kScanChunk: at each
    // boundary an address starts, after a letter, digits (a number too long), a dot, then a
    // blank. Only the last is a find, in both modes.
    const auto chunk = static_cast<qsizetype>(quarrix::kScanChunk);
    QByteArray page;
    for (const QByteArray before : {"x", "99", ".", " "}) {
        page.append(chunk - before.size() - page.size() % chunk, '-');
        page += before + "1.2.3.4:80 -";
    }
    for (const char* mode : {"strict", "cells"}) {
        SCOPED_TRACE(mode);
        const Outcome o = run({"--scan", "--match", mode, write("edges.txt", page)});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "1.2.3.4:80\n");
    }
}

} // namespace
