/*
 * Checks the reading of sites files and the writing of results files. Bytes are decoded by a
 * leading byte-order mark or, without one, by the locale's encoding. The text must come out the
 * same from decodeSitesFile, from a file and from a pipe fed one byte at a time. Reading stops at
 * U+0000 and throws MemoCapacityError once the text, each break counted as CR LF, passes the
 * capacity. Failures throw FileError naming the path made absolute and the system's reason, and
 * write permissions are checked as an unprivileged user, in a forked child when the tests run as
 * root.
 */
#include "lists/ListFile.h"
#include "base/FileDescriptor.h"
#include "lists/LineRules.h"
#include "lists/MemoryLineList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quarrix;

namespace {

TEST(SitesFile, EncodingFromTheFirstBytes)
{
    // U+041F is two bytes in UTF-8, so decoding is checked on a letter of more than one byte. A
    // mark is dropped from the text, an odd last UTF-16 byte is lost, each unreadable UTF-8 byte
    // becomes U+FFFD with the lines around it kept, and a lone CR ends a line in the count.
    const QString pe(QChar(0x041F));
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
        int lines;
    } cases[] = {
        {"utf-8 mark, LF", "\xEF\xBB\xBFhttp://127.0.0.1/a/\xD0\x9F\nhttp://127.0.0.1/b/\n",
         "http://127.0.0.1/a/" + pe + "\nhttp://127.0.0.1/b/\n", 2},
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
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = decodeSitesFile(c.bytes);
        EXPECT_EQ(text, c.text);
        MemoryLineList list;
        list.replaceAll(text);
        EXPECT_EQ(list.count(), c.lines);

        // Read from a file, and from a pipe a byte at a time: the same text.
        const QString path = dir.filePath("sites.txt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(readSitesFile(path), c.text);
        // One byte per write makes the reader join many short reads, with marks and two-byte
        // letters split between them; closing the write end gives the reader its end of stream.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&] {
            for (const char byte : c.bytes)
                if (::write(ends[1], &byte, 1) != 1)
                    break;
            ::close(ends[1]);
        });
        // Opening /dev/fd/N gives the reader a descriptor of its own for the read end, so the
        // pipe's first one is closed at once.
        FileDescriptor piped = FileDescriptor::open("/dev/fd/" + std::to_string(ends[0]), O_RDONLY);
        ::close(ends[0]);
        EXPECT_EQ(readSitesText(piped), c.text);
        writer.join();
    }
}

TEST(SitesFile, ReadingEndsWhereTheListWouldEndIt)
{
    // Nothing after a U+0000 is kept: a device of zeros is an empty list, read at once.
    FileDescriptor zeros = FileDescriptor::open("/dev/zero", O_RDONLY);
    // Reading stops at the first U+0000, so an endless source of zeros gives empty text at once.
    EXPECT_EQ(readSitesText(zeros), "");

    // With a capacity of 100, 100 letters fit and 101 do not, and 101 LF count as 202. Forty LF
    // before a U+0000 count 80, and the rest is not read. Ninety two-byte letters are 180 bytes
    // but only 90 characters.
    const ScopedMemoCapacity small(100);
    QTemporaryDir dir;
    // The QFile is destroyed, and so closed, before the path it returns is read.
    const auto fileOf = [&](const QByteArray& bytes) {
        const QString path = dir.filePath("sites.txt");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    };
    const QString pe(QChar(0x041F));
    EXPECT_EQ(readSitesFile(fileOf("a\nb")), "a\nb");
    EXPECT_EQ(readSitesFile(fileOf(QByteArray(100, 'a'))), QString(100, u'a')) << "as many as fit";
    EXPECT_THROW(readSitesFile(fileOf(QByteArray(101, 'a'))), MemoCapacityError);
    EXPECT_THROW(readSitesFile(fileOf(QByteArray(400, 'a'))), MemoCapacityError);
    EXPECT_THROW(readSitesFile(fileOf(QByteArray(101, '\n'))), MemoCapacityError)
        << "each line break counts as CR LF";
    EXPECT_EQ(readSitesFile(fileOf(QByteArray(40, '\n') + '\0' + QByteArray(80, '\n'))),
              QString(40, u'\n'))
        << "what comes after U+0000 does not count";
    QByteArray twoByteLetters;
    for (int i = 0; i < 90; ++i)
        twoByteLetters += "\xD0\x9F";
    EXPECT_EQ(readSitesFile(fileOf(twoByteLetters)), pe.repeated(90))
        << "larger than the capacity in bytes, not in characters";

    // A stream without end ends with the error of a list too long, not with memory gone.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        // Until the reader goes; a thousand writes at most, each larger than the capacity.
        const std::string lines(4096, 'a');
        for (int i = 0; i < 1000; ++i)
            if (::write(ends[1], lines.data(), lines.size()) < 0)
                break;
        ::close(ends[1]);
    });
    {
        ::signal(SIGPIPE, SIG_IGN);
        // SIGPIPE is ignored so that a write after the reader stops fails and ends the writer's
        // loop instead of the process; endless lives only in this block, which ends before
        // writer.join() waits.
        FileDescriptor endless =
            FileDescriptor::open("/dev/fd/" + std::to_string(ends[0]), O_RDONLY);
        ::close(ends[0]);
        EXPECT_THROW(readSitesText(endless), MemoCapacityError);
    }
    writer.join();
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
    file.write("http://127.0.0.1/a/\n");
    file.flush();
    // A second descriptor takes the exclusive lock; reading fails with FileError while the lock is
    // held and succeeds once that descriptor is closed.
    const int writer = ::open(QFile::encodeName(busy).constData(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_THROW(readSitesFile(busy), FileError);
    ::close(writer);
    EXPECT_EQ(readSitesFile(busy), "http://127.0.0.1/a/\n");
}

TEST(ListFiles, MessagesShowThePathAsTheUserGaveItMadeFull)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // Relative paths are made absolute against the current folder but not cleaned, so "." and ".."
    // stay as given.
    const struct {
        QString given;
        QString shown;
    } cases[] = {
        {"nope.txt", dir.path() + "/nope.txt"},
        {"./sub/../nope.txt", dir.path() + "/./sub/../nope.txt"},
        {dir.path() + "/sub/./../nope.txt", dir.path() + "/sub/./../nope.txt"},
    };
    const std::string reason = std::strerror(ENOENT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        try {
            readSitesFile(c.given);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + c.shown.toStdString() + "\". " + reason);
        }
        try {
            writeResultsFile("missing/" + c.given, "x");
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir.path().toStdString() +
                                                 "/missing/" + c.given.toStdString() + "\". " +
                                                 reason);
        }
    }
    // Reached whatever fails, as the loop reports with ADD_FAILURE and has no ASSERT to return
    // early.
    QDir::setCurrent(cwd);
}

} // namespace

namespace {

// Runs body as an unprivileged user (in a child process when the test runs as root, since
// root may write anywhere); returns what body returned, or a note of what went wrong.
std::string asUnprivilegedUser(const std::function<std::string()>& body)
{
    if (::geteuid() != 0)
        return body();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    // The child sets the group before the user, since once it is no longer root it may not change
    // its group. It sends body's result down the pipe and leaves with _exit, skipping the exit
    // handlers and static destructors it shares with the test run.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string out = "setuid failed";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            out = body();
        (void)!::write(pipeFds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char chunk[512];
    // Reads to end of stream, which comes when the child exits; it comes only because the parent
    // closed its own copy of the write end above.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// Turns a FileError into its message, so results come back from the child as text.
std::string saveResult(const QString& path, const QString& text)
{
    try {
        writeResultsFile(path, text);
        return "saved";
    } catch (const FileError& e) {
        return e.what();
    }
}

} // namespace

TEST(ResultsFile, PermissionsAsAUserSeesThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder the user may not create files in, holding a file the user may write and one
    // the user may only read.
    const QString folder = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Each file gets "old\r\n" before its permissions are set, so a refused save can be told
    // apart.
    const auto writeFile = [](const QString& path, QFileDevice::Permissions permissions) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(permissions));
    };
    const auto all = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    writeFile(folder + "/open.txt",
              all | QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    writeFile(folder + "/readonly.txt", all);
    const auto traverse =
        all | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // Both folders get read and traverse for all and no write, so the user can reach the files but
    // create none.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), traverse));
    ASSERT_TRUE(QFile::setPermissions(folder, traverse));

    const std::string outcome = asUnprivilegedUser([&] {
        return saveResult(folder + "/open.txt", "1.1.1.1:1\r\n") + "|" +
               saveResult(folder + "/readonly.txt", "1.1.1.1:1\r\n") + "|" +
               saveResult(folder + "/new.txt", "1.1.1.1:1\r\n");
    });
    // Only a child whose setgid or setuid failed returns this string.
    if (outcome == "setuid failed")
        GTEST_SKIP() << "this machine lets root take no other user's identity";
    const std::string denied = std::strerror(EACCES);
    // open.txt is saved, while readonly.txt and new.txt both fail under "Cannot create file" with
    // the system's text for EACCES.
    EXPECT_EQ(outcome, "saved|Cannot create file \"" + (folder + "/readonly.txt").toStdString() +
                           "\". " + denied + "|Cannot create file \"" +
                           (folder + "/new.txt").toStdString() + "\". " + denied);

    QFile saved(folder + "/open.txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "1.1.1.1:1\r\n")
        << "a writable file in a closed folder is written in place";
    QFile kept(folder + "/readonly.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old\r\n");
}
