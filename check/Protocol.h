#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrix {

// How a find is asked to reach the judge.
enum class Protocol {
    Http,   // a GET in absolute form, as to an HTTP proxy
    Https,  // a CONNECT tunnel, then the judge in its own scheme
    Socks4, // a SOCKS4 connect to the judge's IPv4 address
    Socks5, // a SOCKS5 connect without authentication
};

// "http", "https", "socks4", "socks5".
const char* protocolName(Protocol protocol);

// The protocol of that name, if any.
std::optional<Protocol> protocolNamed(std::string_view name);
// A comma-separated list of protocol names, each kept once in the order given; throws
// CheckError naming an unknown or missing one.
std::vector<Protocol> parseProtocols(std::string_view list);

} // namespace quarrix
