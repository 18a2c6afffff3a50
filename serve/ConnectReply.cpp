#include "serve/ConnectReply.h"

#include "base/Failure.h"

namespace quarrix {

std::optional<ConnectReply> parseConnectReply(std::string_view bytes, std::size_t maxHead)
{
    const std::size_t end = bytes.substr(0, maxHead).find("\r\n\r\n");
    // The status line is known wrong before the head ends: said at once.
    constexpr std::string_view kVersion = "HTTP/1.";
    const std::string_view start = bytes.substr(0, kVersion.size());
    if (start != kVersion.substr(0, start.size()))
        throw Failure("connect", "not an HTTP reply");
    if (end == std::string_view::npos) {
        if (bytes.size() >= maxHead)
            throw Failure("connect",
                          "a reply head of more than " + std::to_string(maxHead) + " bytes");
        return std::nullopt;
    }
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < 12 || !digit(line[7]) || line[8] != ' ' || !digit(line[9]) ||
        !digit(line[10]) || !digit(line[11]) || (line.size() > 12 && line[12] != ' '))
        throw Failure("connect", "not an HTTP reply");
    ConnectReply r;
    r.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    r.headSize = end + 4;
    return r;
}

} // namespace quarrix
