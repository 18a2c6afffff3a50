#include "check/TunnelReply.h"

#include "base/Failure.h"

#include <string>

namespace quarrix {

bool TunnelReply::feed(std::string_view bytes)
{
    // Bytes past a reply that the parser saw end.
    const bool more = reply_.feed(bytes) != bytes.size();
    if (!reply_.headerDone())
        return false;
    if (reply_.status() / 100 != 2)
        throw Failure("status " + std::to_string(reply_.status()));
    if (more || !reply_.body().isEmpty())
        throw Failure("bytes after the reply");
    return true;
}

} // namespace quarrix
