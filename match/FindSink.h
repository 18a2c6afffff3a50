#pragma once

#include <string_view>

namespace quarrix {

// Where the finds of a harvest or a scan go, one at a time: printed, or kept for a check.
class FindSink {
public:
    virtual ~FindSink() = default;
    // Where the finds that follow were found: a page's address or a file's path, as bytes.
    virtual void setSource(std::string_view source) = 0;
    // One find as printed: a.b.c.d:port. True when it was taken, not a repeat.
    virtual bool write(std::string_view find) = 0;
};

} // namespace quarrix
