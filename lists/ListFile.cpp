#include "lists/ListFile.h"

#include "base/Failure.h"
#include "base/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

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

QString readSitesFile(const QString& path)
{
    QByteArray bytes;
    try {
        FileDescriptor file = FileDescriptor::open(QFile::encodeName(path).toStdString(), O_RDONLY);
        // Others may read the file meanwhile, but not write it; closing it releases the lock.
        if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0)
            throw Failure(file.name(), systemReason(errno));
        // A file is read into room of its size: no copies as it grows, and no spare half.
        struct stat info {};
        if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode))
            bytes.reserve(static_cast<qsizetype>(info.st_size));
        bytes = file.readAll(std::move(bytes));
    } catch (const Failure& f) {
        cannotOpen(path, f.reason());
    }
    return decodeSitesFile(bytes);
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
