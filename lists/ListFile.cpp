#include "lists/ListFile.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"
#include "lists/LineRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarrix {

namespace {

// The locale's encoding. Qt takes it to be UTF-8 on Unix; its own locale converter gives the
// same text, but decoding a 30 MB file with it holds twice the memory at its peak.
#ifdef Q_OS_UNIX
constexpr QStringConverter::Encoding kLocaleEncoding = QStringConverter::Utf8;
#else
constexpr QStringConverter::Encoding kLocaleEncoding = QStringConverter::System;
#endif

// What a sites file is read by at a time.
constexpr qsizetype kReadPiece = 1 << 20;

QString decodeAs(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Default);
    return decoder.decode(bytes);
}

// The full path of a file as the user gave it: a relative one after the current folder, with
// nothing cleaned away ("..", "." and doubled slashes stay, so the user recognises it).
QString fullPath(const QString& path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
}

[[noreturn]] void cannotOpen(const QString& path, const std::string& systemWords)
{
    const QString reason = QString::fromLocal8Bit(systemWords);
    throw FileError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(fullPath(path), reason).toStdString(),
        path, reason);
}

[[noreturn]] void cannotCreate(const QString& path, QString reason)
{
    if (reason.endsWith(u'.'))
        reason.chop(1);
    throw FileError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(fullPath(path), reason).toStdString(),
        path, reason);
}

} // namespace

QString decodeSitesFile(const QByteArray& bytes)
{
    const QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        return decodeAs(QStringConverter::Utf8, view.sliced(3));
    if (view.startsWith("\xFF\xFE") || view.startsWith("\xFE\xFF")) {
        QByteArrayView units = view.sliced(2);
        if (units.size() % 2 != 0)
            units.chop(1);
        return decodeAs(
            view.at(0) == '\xFF' ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, units);
    }
    return decodeAs(kLocaleEncoding, view);
}

namespace {

// The encoding a sites file's first bytes name, and the length of the mark that names it.
struct Marked {
    QStringConverter::Encoding encoding = kLocaleEncoding;
    qsizetype mark = 0;
};

Marked markOf(QByteArrayView first)
{
    if (first.startsWith("\xEF\xBB\xBF"))
        return {QStringConverter::Utf8, 3};
    if (first.startsWith("\xFF\xFE"))
        return {QStringConverter::Utf16LE, 2};
    if (first.startsWith("\xFE\xFF"))
        return {QStringConverter::Utf16BE, 2};
    return {};
}

// Decodes the rest of file, after the bytes of start that it was read into already, and hands
// the text to take piece by piece, up to its first U+0000 (after which a list keeps nothing,
// so the rest need not be read), or until take returns false. Decoded as one decode of the
// whole would be: a sequence cut between pieces is held over; an odd last byte is dropped.
template <typename Take>
void decodeEach(FileDescriptor& file, QStringConverter::Encoding encoding, QByteArrayView start,
                Take take)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Default);
    QByteArray chunk(kReadPiece, Qt::Uninitialized);
    QByteArrayView piece = start;
    while (true) {
        const QString text = decoder.decode(piece);
        const qsizetype nul = text.indexOf(QChar(u'\0'));
        if (!take(QStringView(text).first(nul < 0 ? text.size() : nul)) || nul >= 0)
            return;
        const std::size_t got = file.read(chunk.data(), static_cast<std::size_t>(chunk.size()));
        if (got == 0)
            return;
        piece = QByteArrayView(chunk.constData(), static_cast<qsizetype>(got));
    }
}

// The characters a list would count for the text of file (breaks as CR LF), as soon as they
// are more than its capacity; else a number no larger.
qint64 countedBeyondCapacity(FileDescriptor& file, const Marked& marked, QByteArrayView start)
{
    qint64 counted = 0;
    bool afterCr = false;
    decodeEach(file, marked.encoding, start, [&](QStringView text) {
        for (const QChar c : text) {
            // CR LF counts two, as do a lone CR and a lone LF: each unit one, a lone break two.
            counted += c == u'\r' || (c == u'\n' && !afterCr) ? 2 : (c == u'\n' ? 0 : 1);
            afterCr = c == u'\r';
        }
        return counted <= memoCapacity();
    });
    return counted;
}

} // namespace

QString readSitesText(FileDescriptor& file)
{
    struct stat info {};
    const bool regular = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
    // No encoding makes fewer than one character of three bytes: a larger file cannot fit.
    if (regular && info.st_size / 3 > memoCapacity())
        throw MemoCapacityError();
    // The mark, or the first bytes of the text.
    char first[3];
    qsizetype front = 0;
    while (front < 3) {
        const std::size_t got = file.read(first + front, static_cast<std::size_t>(3 - front));
        if (got == 0)
            break;
        front += static_cast<qsizetype>(got);
    }
    const Marked marked = markOf(QByteArrayView(first, front));
    const QByteArrayView start = QByteArrayView(first, front).sliced(marked.mark);
    // A file that may not fit is counted first, so that none of it is held when it does not.
    if (regular && info.st_size > memoCapacity()) {
        if (countedBeyondCapacity(file, marked, start) > memoCapacity())
            throw MemoCapacityError();
        if (::lseek(file.get(), front, SEEK_SET) != front)
            throw Failure(file.name(), systemReason(errno));
    }
    QString text;
    // A file is decoded into room of its size: no copies as it grows, and no spare half.
    if (regular) {
        const qint64 units =
            marked.encoding == QStringConverter::Utf8 ? info.st_size : info.st_size / 2;
        text.reserve(static_cast<qsizetype>(std::min<qint64>(units, memoCapacity())));
    }
    decodeEach(file, marked.encoding, start, [&](QStringView piece) {
        text += piece;
        // Every character counts once at least: past the capacity, the text cannot fit, and
        // a stream without end ends here.
        if (text.size() > memoCapacity())
            throw MemoCapacityError();
        return true;
    });
    return text;
}

QString readSitesFile(const QString& path)
{
    try {
        FileDescriptor file = FileDescriptor::open(QFile::encodeName(path).toStdString(), O_RDONLY);
        // Others may read the file meanwhile, but not write it; closing it releases the lock.
        if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0)
            throw Failure(file.name(), systemReason(errno));
        return readSitesText(file);
    } catch (const Failure& f) {
        cannotOpen(path, f.reason());
    }
}

void writeResultsFile(const QString& path, const QString& text)
{
    // The save file's own words for a folder in the way are no system reason.
    if (QFileInfo(path).isDir())
        cannotCreate(path, QString::fromLocal8Bit(std::strerror(EISDIR)));
    QSaveFile file(path);
    // Where no temporary file can be made beside it (a folder the user may not write to), the
    // file is emptied and written in place, as a plain create would.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        // The save file words some refusals its own way; the system's reason is the one shown.
        // Non-blocking, so that a pipe without a reader cannot hang the probe.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            cannotCreate(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        cannotCreate(path, file.errorString());
    }
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(text);
    // A small text stays in the file's buffer until written out; the save file's commit
    // would lose the error of that last write and put a short file in place of the old one.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        if (file.error() == QFileDevice::RenameError)
            cannotCreate(path, file.errorString());
        throw FileError("Stream write error");
    }
}

} // namespace quarrix
