#include "ListFile.h"
#include "MemoryLineList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace quarrix;

namespace {

TEST(SitesFile, EncodingFromTheFirstBytes)
{
    const QString pe(QChar(0x041F));
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
        int lines;
    } cases[] = {
        {"utf-8 mark, LF", "\xEF\xBB\xBFhttp://a/\xD0\x9F\nhttp://b/\n",
         "http://a/" + pe + "\nhttp://b/\n", 2},
        {"utf-16 LE mark",
         QByteArray("\xFF\xFE"
                    "a\0\n\0b\0",
                    8),
         "a\nb", 2},
        {"utf-16 BE mark", QByteArray("\xFE\xFF\0a\0\r\0\n\0b", 10), "a\r\nb", 2},
        {"utf-16 odd last byte dropped",
         QByteArray("\xFF\xFE"
                    "a\0b\0c",
                    7),
         "ab", 1},
        {"no mark: the locale's encoding (UTF-8 here)", "x\xD0\x9F\r\ny", "x" + pe + "\r\ny", 2},
        {"lone CR ends a line", "a\rb\rc", "a\rb\rc", 3},
        {"invalid UTF-8 keeps every readable line",
         "\xEF\xBB\xBFgood\n\xFF\xFE"
         "bad\nalso good\n",
         QString("good\n") + QChar(0xFFFD) + QChar(0xFFFD) + "bad\nalso good\n", 3},
        {"empty", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = decodeSitesFile(c.bytes);
        EXPECT_EQ(text, c.text);
        MemoryLineList list;
        list.replaceAll(text);
        EXPECT_EQ(list.count(), c.lines);
    }
}

TEST(SitesFile, ReadFailuresNameTheFullPathAndTheReason)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.txt");
    try {
        readSitesFile(missing);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + missing.toStdString() + "\". No such file or directory");
    }

    // A file someone is writing (holding an exclusive lock) cannot be opened meanwhile.
    const QString busy = dir.filePath("busy.txt");
    QFile file(busy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("http://a/\n");
    file.flush();
    const int writer = ::open(QFile::encodeName(busy).constData(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_THROW(readSitesFile(busy), FileError);
    ::close(writer);
    EXPECT_EQ(readSitesFile(busy), "http://a/\n");

    // A relative name is reported with its full path.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    try {
        readSitesFile("nope.txt");
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + dir.filePath("nope.txt").toStdString() + "\""),
                  std::string::npos);
    }
    QDir::setCurrent(cwd);
}

} // namespace
