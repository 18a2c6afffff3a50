#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarrix {

// The head of an HTTP proxy's reply to CONNECT: its status, and its size with the blank line;
// what follows is the target's.
struct ConnectReply {
    int status = 0;
    std::size_t headSize = 0;
};

// The reply's head at the start of bytes; none while it is not whole. Throws
// Failure("connect", reason) for a head of more than maxHead bytes, or one that is no reply.
std::optional<ConnectReply> parseConnectReply(std::string_view bytes, std::size_t maxHead);

} // namespace quarrix
