#pragma once

#include <QString>

namespace quarrix::test {

// The quarrix-harvest the command-line tests run: the one built beside them, or another build
// of it named by QUARRIX_HARVEST_BIN (the ThreadSanitizer run uses that).
inline QString harvestBinary()
{
    const QByteArray other = qgetenv("QUARRIX_HARVEST_BIN");
    return other.isEmpty() ? QStringLiteral(QUARRIX_HARVEST_BIN) : QString::fromLocal8Bit(other);
}

} // namespace quarrix::test
