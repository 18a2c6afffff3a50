#include "check/TunnelReply.h"

#include "base/Failure.h"

#include <string>

namespace quarrix {

bool TunnelReply::feed(std::string_view bytes)
{
    // A line at a time, so that the header's end is seen where it is: the parser would take
    // the bytes after it as a body, and hold those of a chunked one that end no line unseen.
    // It takes a line whole unless the reply ends before the line does: then the header has
    // ended, and what it left is bytes after the reply.
    while (!bytes.empty()) {
        const std::size_t lineEnd = bytes.find('\n');
        bytes.remove_prefix(
            reply_.feed(bytes.substr(0, lineEnd == bytes.npos ? bytes.size() : lineEnd + 1)));
        if (!reply_.headerDone())
            continue;
        if (reply_.status() / 100 != 2)
            throw Failure("status " + std::to_string(reply_.status()));
        if (!bytes.empty())
            throw Failure("bytes after the reply");
        return true;
    }
    return false;
}

} // namespace quarrix
