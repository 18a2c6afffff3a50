#include "check/JudgeUrl.h"

#include "check/CheckError.h"
#include "http/Address.h"
#include "http/HttpError.h"

#include <algorithm>

namespace quarrix {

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
    // The target goes into the request line as written: a blank or a control character would
    // break that line, a line break would add lines of its own.
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        throw CheckError("a blank or control character in the URL");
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
    judge.target = address.target().toStdString();
    judge.authority = host;
    if (judge.port != (judge.tls ? 443 : 80))
        judge.authority += ':' + std::to_string(judge.port);
    return judge;
}

} // namespace quarrix
