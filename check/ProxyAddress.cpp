#include "check/ProxyAddress.h"

#include <algorithm>

namespace quarrix {

namespace {

// Reads a run of digits from text at `at`, at most maxDigits of them; false when there is
// none, when there are more, or when the value is above most.
bool number(std::string_view text, std::size_t& at, std::size_t maxDigits, std::uint32_t most,
            std::uint32_t& value)
{
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (at - start == maxDigits)
            return false;
        value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
        ++at;
    }
    return at > start && value <= most;
}

} // namespace

std::string ProxyAddress::ipText() const
{
    return std::to_string(ip >> 24) + '.' + std::to_string((ip >> 16) & 0xFF) + '.' +
           std::to_string((ip >> 8) & 0xFF) + '.' + std::to_string(ip & 0xFF);
}

bool ProxyAddress::isLocalOrReserved() const
{
    const struct {
        std::uint32_t network;
        int bits;
    } blocks[] = {
        {0x00000000, 8},  // 0.0.0.0/8, "this network": 0.0.0.0 reaches the machine itself
        {0x0A000000, 8},  // 10.0.0.0/8
        {0x64400000, 10}, // 100.64.0.0/10, shared address space
        {0x7F000000, 8},  // 127.0.0.0/8
        {0xA9FE0000, 16}, // 169.254.0.0/16, link-local
        {0xAC100000, 12}, // 172.16.0.0/12
        {0xC0000000, 24}, // 192.0.0.0/24, protocol assignments
        {0xC0000200, 24}, // 192.0.2.0/24, documentation
        {0xC0A80000, 16}, // 192.168.0.0/16
        {0xC6120000, 15}, // 198.18.0.0/15, benchmarking
        {0xC6336400, 24}, // 198.51.100.0/24, documentation
        {0xCB007100, 24}, // 203.0.113.0/24, documentation
        {0xE0000000, 3},  // 224.0.0.0/3: multicast, reserved (240.0.0.0/4) and broadcast
    };
    for (const auto& b : blocks)
        if (ip >> (32 - b.bits) == b.network >> (32 - b.bits))
            return true;
    return false;
}

std::string ProxyAddress::toString() const
{
    return ipText() + ':' + std::to_string(port);
}

std::optional<ProxyAddress> parseProxyAddress(std::string_view text)
{
    ProxyAddress address;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        std::uint32_t octet = 0;
        if (!number(text, at, 3, 255, octet))
            return std::nullopt;
        address.ip = address.ip << 8 | octet;
        if (at == text.size() || text[at] != (part < 3 ? '.' : ':'))
            return std::nullopt;
        ++at;
    }
    std::uint32_t port = 0;
    if (!number(text, at, 5, 65535, port) || port == 0 || at != text.size())
        return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

namespace {

std::optional<ProxyCredentials> credentials(std::string_view user, std::string_view password)
{
    const auto fits = [](std::string_view part) {
        return !part.empty() && part.size() <= 255 &&
               std::none_of(part.begin(), part.end(), [](char c) {
                   return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
               });
    };
    if (!fits(user) || !fits(password))
        return std::nullopt;
    return ProxyCredentials{std::string(user), std::string(password)};
}

} // namespace

std::optional<ProxyLine> parseProxyLine(std::string_view text)
{
    if (const std::optional<ProxyAddress> plain = parseProxyAddress(text))
        return ProxyLine{*plain, std::nullopt};
    // A line that starts with ip:port and a colon is of the second form, whatever "@" its
    // password holds: ip:port is the front up to the second colon.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second != std::string_view::npos) {
        if (const std::optional<ProxyAddress> address = parseProxyAddress(text.substr(0, second))) {
            const std::string_view login = text.substr(second + 1);
            const std::size_t colon = login.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            if (auto given = credentials(login.substr(0, colon), login.substr(colon + 1)))
                return ProxyLine{*address, std::move(given)};
            return std::nullopt;
        }
    }
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view login = text.substr(0, at);
    const std::size_t colon = login.find(':');
    const std::optional<ProxyAddress> address = parseProxyAddress(text.substr(at + 1));
    if (!address || colon == std::string_view::npos)
        return std::nullopt;
    if (auto given = credentials(login.substr(0, colon), login.substr(colon + 1)))
        return ProxyLine{*address, std::move(given)};
    return std::nullopt;
}

} // namespace quarrix
