#pragma once

#include <string_view>

namespace quarrix {

// Where finds go as they are found: printed, kept to be checked, appended to a list.
class FindSink {
public:
    virtual ~FindSink() = default;
    // Where the finds that follow were found: a page's address (UTF-8) or a file's path, as
    // bytes.
    virtual void setSource(std::string_view /*source*/) {}
    // One find, ASCII: as the page writes it (classic matching), or a.b.c.d:port (strict,
    // cells). True when it was taken, false when it was passed over (a repeat, say).
    virtual bool write(std::string_view find) = 0;
    // The source's finds have all been written: what the sink holds back goes on now.
    virtual void flush() {}
};

} // namespace quarrix
