#pragma once

#include <cstdint>

namespace quarrix {

// Descriptors kept apart from the attempts' sockets: the standard streams, the event loop's
// own, the report and the list files.
inline constexpr std::uint64_t kSpareDescriptors = 32;

// Raises the soft limit on open files to the hard one; returns the soft limit in force after.
std::uint64_t raiseOpenFileLimit();

// How many attempts may be at once under a limit of openFiles descriptors: the jobs asked
// for, or fewer so that every socket fits with the spare ones; at least 1.
int jobsUnderFileLimit(int requested, std::uint64_t openFiles);

} // namespace quarrix
