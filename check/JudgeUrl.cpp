#include "check/JudgeUrl.h"

#include "check/CheckError.h"
#include "http/Address.h"
#include "http/HttpError.h"

#include <algorithm>

namespace quarrix {

namespace {

// Blanks and control characters, percent-encoded: raw, they would end the
// request line, or start a header of the URL's choosing.
std::string encodeUnsafe(std::string_view target)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            out.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
        else
            out += c;
    }
    return out;
}

} // namespace

std::string JudgeUrl::targetWith(std::string_view token) const
{
    const char joint = target.find('?') == std::string::npos ? '?' : '&';
    return target + joint + "check=" + std::string(token);
}

std::string JudgeUrl::origin() const
{
    return (tls ? "https://" : "http://") + authority;
}

JudgeUrl parseJudgeUrl(const std::string& url)
{
    // Past ASCII, what the bytes mean depends on who reads them: the user encodes them.
    if (std::any_of(url.begin(), url.end(), [](char c) { return (c & 0x80) != 0; }))
        throw CheckError("a character past ASCII: percent-encode it");
    const QString text = QString::fromUtf8(url);
    if (!text.startsWith(u"http://", Qt::CaseInsensitive) &&
        !text.startsWith(u"https://", Qt::CaseInsensitive))
        throw CheckError("not an http or https URL");
    Address address;
    try {
        address = resolveAddress(text, nullptr);
    } catch (const HttpError& e) {
        throw CheckError(e.what());
    }
    const std::string host = address.host.toStdString();
    const bool plainHost = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-';
    });
    // At most 255 bytes: a SOCKS5 request names the host with a length byte.
    if (host.empty() || host.size() > 255 || !plainHost)
        throw CheckError("no host name or IPv4 address");
    if (address.port == 0)
        throw CheckError("port 0");

    JudgeUrl judge;
    judge.url = url;
    judge.tls = address.isHttps();
    judge.host = host;
    judge.port = static_cast<std::uint16_t>(address.port);
    judge.target = encodeUnsafe(address.target().toStdString());
    // The judge signs the first "check" of the query: it must be the one the check adds.
    if (const std::size_t query = judge.target.find('?'); query != std::string::npos) {
        const std::string params = "&" + judge.target.substr(query + 1);
        if (params.find("&check=") != std::string::npos)
            throw CheckError("its query has a check= of its own: the check's token goes there");
    }
    judge.authority = host;
    if (judge.port != (judge.tls ? 443 : 80))
        judge.authority += ':' + std::to_string(judge.port);
    return judge;
}

} // namespace quarrix
