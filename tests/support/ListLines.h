#pragma once

#include "lists/Lines.h"

#include <QStringList>

namespace quarrix::test {

// The lines of a list, read through its line view.
inline QStringList linesOf(const Lines& list)
{
    QStringList lines;
    for (int i = 0; i < list.count(); ++i)
        lines.append(list.line(i));
    return lines;
}

} // namespace quarrix::test
