#include "check/JudgeEcho.h"

#include <algorithm>
#include <array>

namespace quarrix {

namespace {

// Headers that proxies add to say that they forward a request, and for whom.
// Headers that proxies add to say that they forward a request, and for whom: the common
// ones, and those of particular proxies and caches that carry the client's address or name
// the proxy (tinyproxy's X-Tinyproxy, Blue Coat's X-BlueCoat-Via, WebLogic's WL-Proxy-Client-IP,
// Google's X-ProxyUser-Ip, Cloudflare's, Fastly's, Akamai's and Envoy's client headers).
constexpr std::array<std::string_view, 31> kProxyHeaders = {
    "via",
    "forwarded",
    "x-forwarded-for",
    "x-forwarded",
    "forwarded-for",
    "forwarded-for-ip",
    "x-real-ip",
    "client-ip",
    "x-client-ip",
    "x-cluster-client-ip",
    "true-client-ip",
    "x-originating-ip",
    "x-remote-ip",
    "x-remote-addr",
    "x-proxy-id",
    "x-tinyproxy",
    "x-bluecoat-via",
    "proxy-client-ip",
    "wl-proxy-client-ip",
    "x-proxyuser-ip",
    "cf-connecting-ip",
    "fastly-client-ip",
    "akamai-client-ip",
    "x-envoy-external-address",
    "x-forwarded-server",
    "x-forwarded-host",
    "x-original-forwarded-for",
    "x-coming-from",
    "coming-from",
    "x-host",
    "x-proxy-connection",
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isNameCharacter(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// REMOTE_ADDR: capitals, digits and underscores, with an underscore.
bool isConstantName(std::string_view name)
{
    return name.find('_') != std::string_view::npos &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return c == '_' || isDigit(c) || (c >= 'A' && c <= 'Z'); });
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line without HTML tags, so that "<b>REMOTE_ADDR</b> = 1.2.3.4" reads as the plain form.
std::string withoutTags(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    bool inTag = false;
    for (const char c : line) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            out += c;
    }
    return out;
}

std::string normalName(std::string_view name)
{
    if (name.size() > 5 && name.substr(0, 5) == "HTTP_")
        name.remove_prefix(5);
    std::string out(name);
    for (char& c : out)
        c = c == '_' ? '-' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
}

} // namespace

const char* anonymityName(Anonymity anonymity)
{
    switch (anonymity) {
    case Anonymity::Transparent:
        return "transparent";
    case Anonymity::Anonymous:
        return "anonymous";
    case Anonymity::Elite:
        return "elite";
    }
    return "?";
}

JudgeEcho::JudgeEcho(std::string_view body)
{
    while (!body.empty()) {
        const std::size_t end = std::min(body.find('\n'), body.size());
        const std::string line = withoutTags(body.substr(0, end));
        body.remove_prefix(std::min(end + 1, body.size()));

        const std::string_view text = trimmed(line);
        std::size_t nameEnd = 0;
        while (nameEnd < text.size() && isNameCharacter(text[nameEnd]))
            ++nameEnd;
        std::string_view rest = text.substr(nameEnd);
        // "Name: value" right after the name; "NAME = value" with blanks allowed before "=".
        if (nameEnd == 0)
            continue;
        const std::string_view name = text.substr(0, nameEnd);
        // A header echoed is "HTTP_NAME = value" or "Name: value"; the judge's own lines are
        // "NAME = value", or "NAME_PART: value" in capitals with an underscore.
        const bool echoed = name.size() > 5 && name.substr(0, 5) == "HTTP_";
        bool own = false;
        if (!rest.empty() && rest.front() == ':') {
            rest.remove_prefix(1);
            own = !echoed && isConstantName(name);
        } else {
            own = !echoed;
            rest = trimmed(rest);
            if (rest.empty() || rest.front() != '=')
                continue;
            rest.remove_prefix(1);
        }
        fields_.push_back({normalName(name), std::string(trimmed(rest)), own});
    }
}

std::optional<std::string> JudgeEcho::remoteAddress() const
{
    std::optional<std::string> address = ownField("remote-addr");
    if (address && address->empty())
        return std::nullopt;
    return address;
}

std::optional<std::string> JudgeEcho::ownField(std::string_view name) const
{
    for (auto f = fields_.rbegin(); f != fields_.rend(); ++f)
        if (f->own && f->name == name)
            return f->value;
    return std::nullopt;
}

std::vector<std::string> JudgeEcho::ownNames() const
{
    std::vector<std::string> names;
    for (const Field& f : fields_)
        if (f.own && std::find(names.begin(), names.end(), f.name) == names.end())
            names.push_back(f.name);
    return names;
}

Anonymity JudgeEcho::anonymity(std::string_view ownAddress) const
{
    bool proxyHeader = false;
    for (const Field& f : fields_) {
        if (std::find(kProxyHeaders.begin(), kProxyHeaders.end(), f.name) == kProxyHeaders.end())
            continue;
        if (holdsAddress(f.value, ownAddress))
            return Anonymity::Transparent;
        proxyHeader = true;
    }
    return proxyHeader ? Anonymity::Anonymous : Anonymity::Elite;
}

bool holdsAddress(std::string_view text, std::string_view address)
{
    if (address.empty())
        return false;
    for (std::size_t at = text.find(address); at != std::string_view::npos;
         at = text.find(address, at + 1)) {
        const std::size_t after = at + address.size();
        const bool openBefore = at == 0 || (!isDigit(text[at - 1]) && text[at - 1] != '.');
        const bool openAfter =
            after == text.size() ||
            (!isDigit(text[after]) &&
             !(text[after] == '.' && after + 1 < text.size() && isDigit(text[after + 1])));
        if (openBefore && openAfter)
            return true;
    }
    return false;
}

} // namespace quarrix
