#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>
#include <utility>

namespace quarrix {

class FileDescriptor;

// A list file that cannot be opened, created or written; the message is the one the window
// shows. The path as given and the system's reason are kept apart for other front ends.
class FileError : public std::runtime_error {
public:
    explicit FileError(const std::string& message, QString path = {}, QString reason = {})
        : std::runtime_error(message), path_(std::move(path)), reason_(std::move(reason))
    {
    }
    const QString& path() const { return path_; }
    const QString& reason() const { return reason_; }

private:
    QString path_;
    QString reason_;
};

// The text of a sites file: the encoding from its first bytes (UTF-8, UTF-16 LE or BE byte-order
// marks, else the locale's encoding), the mark not part of the text. Invalid UTF-8 becomes
// U+FFFD, so that every readable line survives; an odd last byte of UTF-16 is dropped.
QString decodeSitesFile(const QByteArray& bytes);

// Reads the rest of file as a sites file, piece by piece, decoded as decodeSitesFile decodes,
// up to its first U+0000 (after which a list keeps nothing). Throws MemoCapacityError as soon
// as the text cannot fit into a list (before any reading, for a regular file too large), and
// Failure when a read fails: never a text cut short by a failure, nor a read without end.
QString readSitesText(FileDescriptor& file);

// Reads a sites file whole (readSitesText), holding a shared lock meanwhile so that nobody writes
// it, and decodes it. Throws FileError: Cannot open file "<full path>". <reason>
QString readSitesFile(const QString& path);

// Writes a results file: text in the locale's encoding with no byte-order mark, through a
// temporary file that takes the name only once all of it is written, so a failed save leaves
// an existing file whole. An existing file is replaced without a question. Throws FileError:
// Cannot create file "<full path>". <reason>, or Stream write error when writing fails part-way.
void writeResultsFile(const QString& path, const QString& text);

} // namespace quarrix
