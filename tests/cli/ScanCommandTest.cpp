// quarrix-harvest --scan, run as a user would run it.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "AddressScan.h"
#include "HarvestBinary.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Outcome run(const QStringList& args)
{
    QProcess process;
    process.start(quarrix::test::harvestBinary(), args);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

class ScanCommand : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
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

TEST_F(ScanCommand, UnreadableFileIsNamedAndTheOthersStillScanned)
{
    const QString good = write("good.txt", "1.1.1.1:1\n");
    const QString missing = dir.filePath("missing.txt");
    const Outcome o = run({"--scan", missing, good, dir.path()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "1.1.1.1:1\n");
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

} // namespace
