#include "check/Protocol.h"

#include "check/CheckError.h"

#include <algorithm>

namespace quarrix {

namespace {

constexpr Protocol kProtocols[] = {Protocol::Http, Protocol::Https, Protocol::Socks4,
                                   Protocol::Socks5};

} // namespace

const char* protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Http:
        return "http";
    case Protocol::Https:
        return "https";
    case Protocol::Socks4:
        return "socks4";
    case Protocol::Socks5:
        return "socks5";
    }
    return "?";
}

std::optional<Protocol> protocolNamed(std::string_view name)
{
    const auto known = std::find_if(std::begin(kProtocols), std::end(kProtocols),
                                    [&](Protocol p) { return name == protocolName(p); });
    return known == std::end(kProtocols) ? std::nullopt : std::optional<Protocol>(*known);
}

std::vector<Protocol> parseProtocols(std::string_view list)
{
    std::vector<Protocol> out;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const std::optional<Protocol> known = protocolNamed(name);
        if (!known)
            throw CheckError(name.empty() ? "an empty protocol name"
                                          : "unknown protocol '" + std::string(name) + "'");
        if (std::find(out.begin(), out.end(), *known) == out.end())
            out.push_back(*known);
        if (comma == std::string_view::npos)
            return out;
        list.remove_prefix(comma + 1);
    }
}

} // namespace quarrix
