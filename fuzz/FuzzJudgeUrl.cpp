// A judge URL of any bytes: it is taken or refused with a CheckError. What is taken has a plain
// host and a port; its authority, origin and target read back as the URL's, and the requests
// made of it (GET in both forms, CONNECT, SOCKS5) are well formed: a request line of three
// words and header lines without a control character, nothing slipped in between.
#include "check/CheckError.h"
#include "check/JudgeUrl.h"
#include "check/ProxyHandshake.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quarrix;

namespace {

constexpr std::string_view kToken = "0123456789abcdef";

bool hasControl(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Its lines, each without the CRLF that ends it; aborts on a request not made of such lines
// and ended by an empty one.
std::vector<std::string_view> lines(std::string_view request)
{
    std::vector<std::string_view> out;
    while (!request.empty()) {
        const std::size_t end = request.find("\r\n");
        if (end == std::string_view::npos)
            std::abort();
        out.push_back(request.substr(0, end));
        request.remove_prefix(end + 2);
    }
    if (out.empty() || !out.back().empty())
        std::abort();
    out.pop_back();
    for (const std::string_view line : out)
        if (line.empty() || hasControl(line))
            std::abort();
    return out;
}

void checkRequestLine(std::string_view line, std::string_view method, std::string_view target)
{
    if (line != std::string(method) + ' ' + std::string(target) + " HTTP/1.1")
        std::abort();
    if (target.find(' ') != std::string_view::npos)
        std::abort();
}

void check(const JudgeUrl& judge)
{
    if (judge.host.empty() || judge.host.size() > 255 || judge.port == 0)
        std::abort();
    for (const char c : judge.host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-'))
            std::abort();
    const bool defaultPort = judge.port == (judge.tls ? 443 : 80);
    if (judge.authority !=
        (defaultPort ? judge.host : judge.host + ':' + std::to_string(judge.port)))
        std::abort();
    if (judge.origin() != (judge.tls ? "https://" : "http://") + judge.authority)
        std::abort();
    if (judge.target.empty() || judge.target.front() != '/')
        std::abort();
    const std::string target = judge.targetWith(kToken);
    const std::string added = "check=" + std::string(kToken);
    if (target.size() != judge.target.size() + 1 + added.size() ||
        target.compare(0, judge.target.size(), judge.target) != 0 ||
        target.compare(target.size() - added.size(), added.size(), added) != 0)
        std::abort();

    for (const bool absolute : {false, true}) {
        const std::string request = judgeRequest(judge, kToken, absolute);
        const std::vector<std::string_view> get = lines(request);
        if (get.size() != 5 || get[1] != "Host: " + judge.authority)
            std::abort();
        checkRequestLine(get[0], "GET", absolute ? judge.origin() + target : target);
    }
    const std::string authority = judge.host + ':' + std::to_string(judge.port);
    const std::string connectText = connectRequest(judge);
    const std::vector<std::string_view> connect = lines(connectText);
    if (connect.size() != 2 || connect[1] != "Host: " + authority)
        std::abort();
    checkRequestLine(connect[0], "CONNECT", authority);

    // Version, command, reserved, the address (type, then 4 bytes or a length and a name),
    // the port.
    const std::string socks = socks5Request(judge);
    if (socks.size() < 4 + 1 + 2)
        std::abort();
    const std::size_t address = socks[3] == 1   ? 4
                                : socks[3] == 3 ? 1 + static_cast<unsigned char>(socks[4])
                                                : 0;
    if (address == 0 || socks.size() != 4 + address + 2)
        std::abort();
    if (socks[3] == 3 && socks.compare(5, judge.host.size(), judge.host) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    try {
        const JudgeUrl judge = parseJudgeUrl(url);
        if (judge.url != url)
            std::abort();
        check(judge);
    } catch (const CheckError& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
    }
    return 0;
}
