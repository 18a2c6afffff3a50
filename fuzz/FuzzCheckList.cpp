// A list of ip:port lines of any bytes, against a reading of its own: every line that is not
// blank or a comment goes, without the blanks around it, to the finds when it is a.b.c.d:port
// (numbers of 1 to 3 digits up to 255, a port of 1 to 5 digits from 1 to 65535) and to the bad
// lines with its number otherwise; what parses prints back as the same address.
#include "check/CheckList.h"
#include "check/ProxyAddress.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace quarrix;

namespace {

// A run of 1 to digits digits and nothing else, at most most.
std::optional<std::uint32_t> number(std::string_view text, std::size_t digits, std::uint32_t most)
{
    if (text.empty() || text.size() > digits)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > most)
        return std::nullopt;
    return value;
}

std::optional<ProxyAddress> expected(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint32_t> port = number(text.substr(colon + 1), 5, 65535);
    if (!port || *port == 0)
        return std::nullopt;
    ProxyAddress address;
    address.port = static_cast<std::uint16_t>(*port);
    std::string_view ip = text.substr(0, colon);
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? ip.find('.') : ip.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<std::uint32_t> octet = number(ip.substr(0, dot), 3, 255);
        if (!octet)
            return std::nullopt;
        address.ip = address.ip << 8 | *octet;
        ip.remove_prefix(std::min(dot + 1, ip.size()));
    }
    return address;
}

void checkAddress(std::string_view text)
{
    const std::optional<ProxyAddress> parsed = parseProxyAddress(text);
    if (parsed != expected(text))
        std::abort();
    if (parsed && parseProxyAddress(parsed->toString()) != parsed)
        std::abort();
    // A line with credentials reads back the same written as ip:port:user:pass, whichever
    // form it came in; one without is an address.
    const std::optional<ProxyLine> line = parseProxyLine(text);
    if (line && !line->credentials && line->address != parsed)
        std::abort();
    if (line && line->credentials) {
        const ProxyCredentials& login = *line->credentials;
        if (login.user.empty() || login.user.size() > 255 || login.password.empty() ||
            login.password.size() > 255 || login.user.find(':') != std::string::npos)
            std::abort();
        const std::optional<ProxyLine> back =
            parseProxyLine(line->address.toString() + ':' + login.user + ':' + login.password);
        if (!back || back->address != line->address || !back->credentials ||
            back->credentials->user != login.user || back->credentials->password != login.password)
            std::abort();
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkAddress(text);

    std::vector<std::string> taken;
    std::vector<std::pair<long, std::string>> bad;
    readCheckLines(
        text, [&](std::string_view line) { taken.emplace_back(line); },
        [&](long n, std::string_view line) { bad.emplace_back(n, line); });

    std::vector<std::string> wantTaken;
    std::vector<std::pair<long, std::string>> wantBad;
    long n = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        // A line is kept to its first kMaxCheckLine bytes.
        std::string_view line = text.substr(at, end - at).substr(0, kMaxCheckLine);
        at = end + 1;
        ++n;
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        checkAddress(line);
        // Credential lines are read by parseProxyLine, checked against itself in checkAddress.
        if (expected(line) || parseProxyLine(line))
            wantTaken.emplace_back(line);
        else
            wantBad.emplace_back(n, line);
    }
    if (taken != wantTaken || bad != wantBad)
        std::abort();
    return 0;
}
