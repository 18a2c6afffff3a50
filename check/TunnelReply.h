#pragma once

#include "http/ResponseParser.h"

#include <string_view>

namespace quarrix {

// The reply of an HTTP proxy to CONNECT, read as its bytes come, up to the end of its header.
// A 2xx opens the tunnel; the judge has not been asked anything yet, so no byte may follow the
// header.
class TunnelReply {
public:
    explicit TunnelReply(ResponseLimits limits) : reply_(limits) {}

    // Takes the bytes of one read. False while the header is not whole; true once it is and the
    // tunnel is open, and then it takes no more. Throws Failure without a stage when the status
    // is not 2xx or any byte comes after the header (whatever body its fields announce),
    // HttpError when the bytes are no reply.
    bool feed(std::string_view bytes);

private:
    ResponseParser reply_;
};

} // namespace quarrix
