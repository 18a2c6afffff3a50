#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace quarrix {

// The files of a folder that another user may be able to write in too (a shared /tmp folder):
// what they plant there (a link, a FIFO, a device, a file of theirs) is never read, followed or
// written through.

// Makes folder when missing (the last part private, mode 0700), and throws Failure(folder,
// reason) when it is no folder, or one whose files others could change: writable by others,
// unless it is sticky and the user's own (as /tmp is for its files), or another user's.
void makeOwnFolder(const std::string& folder);

// What lstat says of path, when it is a regular file of the running user's (never a link).
std::optional<struct stat> ownFile(const std::string& path);

// The bytes of the regular file of the running user's at path, when it holds at most maxBytes;
// anything else (missing, a link, a FIFO, a device, another user's, larger) is nothing.
std::optional<QByteArray> readOwnFile(const std::string& path, std::uint64_t maxBytes);

// Writes head then body to a new file (mode 0600) beside path, NAME.XXXXXX, and renames it over
// path: whatever path was, a link above all, is replaced, never written through. False when a
// step fails; the new file is removed then.
bool replaceWithNewFile(const std::string& path, const QByteArray& head, const QByteArray& body);

} // namespace quarrix
