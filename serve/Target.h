#pragma once

#include <cstdint>
#include <string>

namespace quarrix {

// Where a client asks to be connected: a host (an IPv4 address or a name) and a port.
struct Target {
    std::string host;
    std::uint16_t port = 0;

    std::string toString() const { return host + ':' + std::to_string(port); }
    bool operator==(const Target&) const = default;
};

} // namespace quarrix
