#include "serve/SocksGreeting.h"

namespace quarrix {

namespace {

unsigned char byteAt(std::string_view in, std::size_t at)
{
    return static_cast<unsigned char>(in[at]);
}

std::uint16_t portAt(std::string_view in, std::size_t at)
{
    return static_cast<std::uint16_t>(byteAt(in, at) << 8 | byteAt(in, at + 1));
}

std::string dotted(std::string_view in, std::size_t at)
{
    return std::to_string(byteAt(in, at)) + '.' + std::to_string(byteAt(in, at + 1)) + '.' +
           std::to_string(byteAt(in, at + 2)) + '.' + std::to_string(byteAt(in, at + 3));
}

// A name as a host: printable ASCII without blanks, as any resolver takes it.
bool isHostName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

// Bytes up to a NUL from at, at most limit of them; nothing while the NUL has not come.
std::optional<std::string_view> untilNul(std::string_view in, std::size_t at, std::size_t limit,
                                         unsigned char code, const char* what)
{
    const std::size_t nul = in.find('\0', at);
    if (nul == std::string_view::npos) {
        if (in.size() - at > limit)
            throw SocksRefusal(code, std::string(what) + " longer than 255 bytes");
        return std::nullopt;
    }
    if (nul - at > limit)
        throw SocksRefusal(code, std::string(what) + " longer than 255 bytes");
    return in.substr(at, nul - at);
}

} // namespace

std::optional<std::size_t> parseSocks5Greeting(std::string_view in, Socks5Methods& out)
{
    if (in.size() < 2)
        return std::nullopt;
    if (byteAt(in, 0) != 5)
        throw SocksRefusal(kSocks5NoMethod, "not SOCKS5");
    const std::size_t count = byteAt(in, 1);
    if (count == 0)
        throw SocksRefusal(kSocks5NoMethod, "a greeting that offers no method");
    if (in.size() < 2 + count)
        return std::nullopt;
    out = {};
    for (std::size_t i = 0; i < count; ++i) {
        out.none = out.none || byteAt(in, 2 + i) == 0x00;
        out.password = out.password || byteAt(in, 2 + i) == 0x02;
    }
    return 2 + count;
}

unsigned char socks5Method(const Socks5Methods& offered, bool passwordNeeded)
{
    if (offered.password)
        return 0x02;
    return offered.none && !passwordNeeded ? 0x00 : kSocks5NoMethod;
}

std::string socks5MethodReply(unsigned char method)
{
    return std::string{'\x05', static_cast<char>(method)};
}

std::optional<std::size_t> parseSocks5Login(std::string_view in, ProxyCredentials& out)
{
    if (in.size() < 2)
        return std::nullopt;
    if (byteAt(in, 0) != 1)
        throw SocksRefusal(1, "not a user name and password of version 1");
    const std::size_t userSize = byteAt(in, 1);
    if (in.size() < 2 + userSize + 1)
        return std::nullopt;
    const std::size_t passwordSize = byteAt(in, 2 + userSize);
    if (userSize == 0 || passwordSize == 0)
        throw SocksRefusal(1, "an empty user name or password");
    if (in.size() < 3 + userSize + passwordSize)
        return std::nullopt;
    out.user = std::string(in.substr(2, userSize));
    out.password = std::string(in.substr(3 + userSize, passwordSize));
    return 3 + userSize + passwordSize;
}

std::string socks5LoginReply(bool accepted)
{
    return std::string{'\x01', accepted ? '\x00' : '\x01'};
}

std::optional<std::size_t> parseSocks5Connect(std::string_view in, Target& out)
{
    if (in.size() < 5)
        return std::nullopt;
    if (byteAt(in, 0) != 5)
        throw SocksRefusal(kSocks5Failure, "not SOCKS5");
    if (byteAt(in, 1) != 1)
        throw SocksRefusal(kSocks5CommandNotSupported, "only CONNECT is served");
    std::size_t end = 0;
    switch (byteAt(in, 3)) {
    case 1: // IPv4
        end = 4 + 4 + 2;
        if (in.size() < end)
            return std::nullopt;
        out.host = dotted(in, 4);
        break;
    case 3: { // a name, its length first
        const std::size_t size = byteAt(in, 4);
        end = 5 + size + 2;
        if (in.size() < end)
            return std::nullopt;
        const std::string_view name = in.substr(5, size);
        if (!isHostName(name))
            throw SocksRefusal(kSocks5AddressNotSupported, "not a host name");
        out.host = std::string(name);
        break;
    }
    case 4:
        throw SocksRefusal(kSocks5AddressNotSupported, "IPv6 targets are not served");
    default:
        throw SocksRefusal(kSocks5AddressNotSupported, "an unknown address type");
    }
    out.port = portAt(in, end - 2);
    if (out.port == 0)
        throw SocksRefusal(kSocks5Failure, "port 0");
    return end;
}

std::string socks5Reply(unsigned char status)
{
    return std::string{
        '\x05', static_cast<char>(status), '\x00', '\x01', '\x00', '\x00', '\x00', '\x00', '\x00',
        '\x00'};
}

std::optional<std::size_t> parseSocks4Connect(std::string_view in, Socks4Request& out)
{
    if (in.size() < 8)
        return std::nullopt;
    if (byteAt(in, 0) != 4)
        throw SocksRefusal(kSocks4Rejected, "not SOCKS4");
    if (byteAt(in, 1) != 1)
        throw SocksRefusal(kSocks4Rejected, "only CONNECT is served");
    const std::optional<std::string_view> user = untilNul(in, 8, 255, kSocks4Rejected, "a user id");
    if (!user)
        return std::nullopt;
    std::size_t end = 8 + user->size() + 1;
    const bool named =
        byteAt(in, 4) == 0 && byteAt(in, 5) == 0 && byteAt(in, 6) == 0 && byteAt(in, 7) != 0;
    Target target;
    target.port = portAt(in, 2);
    if (named) {
        const std::optional<std::string_view> host =
            untilNul(in, end, 255, kSocks4Rejected, "a host name");
        if (!host)
            return std::nullopt;
        if (!isHostName(*host))
            throw SocksRefusal(kSocks4Rejected, "not a host name");
        target.host = std::string(*host);
        end += host->size() + 1;
    } else {
        target.host = dotted(in, 4);
    }
    if (target.port == 0)
        throw SocksRefusal(kSocks4Rejected, "port 0");
    out.target = std::move(target);
    out.user = std::string(*user);
    return end;
}

std::string socks4Reply(bool granted)
{
    return std::string{'\x00', static_cast<char>(granted ? kSocks4Granted : kSocks4Rejected),
                       '\x00', '\x00',
                       '\x00', '\x00',
                       '\x00', '\x00'};
}

} // namespace quarrix
