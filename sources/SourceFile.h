#pragma once

#include "sources/ListFormat.h"

#include <QString>

#include <string>
#include <vector>

namespace quarrix {

// What a line of a sources file says of its source, beyond its address.
struct SourceKind {
    std::string protocol; // http, https, socks4 or socks5 that its finds speak; empty: unsaid
    ListFormat format;
};

// One line of a sources file.
struct Source {
    int lineNumber = 0; // from 1
    SourceKind kind;
    QString address; // as a line of a sites file
};

// The sources of a sources file's text: one a line, an optional protocol word, an optional
// format word (text, html, base64, json:PATH), then the address; blank lines and lines whose
// first character past the blanks is # are passed over. A line without words is a plain
// address, as in a sites file; lines end as a sites file's do (LF, CR LF or CR; nothing after
// a NUL). Throws Failure("LINE", reason) for a line that cannot be read.
std::vector<Source> parseSources(const QString& text);

} // namespace quarrix
