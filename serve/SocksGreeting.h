#pragma once

#include "check/ProxyAddress.h"
#include "serve/Target.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrix {

// What a SOCKS client sends, read as it arrives. Each parse takes the bytes received so far
// and returns how many its message used, or nothing while more are needed; a message that is
// none throws SocksRefusal with the reply code to answer it with.

class SocksRefusal : public std::runtime_error {
public:
    SocksRefusal(unsigned char code, const std::string& reason)
        : std::runtime_error(reason), code_(code)
    {
    }
    unsigned char code() const { return code_; }

private:
    unsigned char code_;
};

// SOCKS5 (RFC 1928) reply codes.
inline constexpr unsigned char kSocks5Succeeded = 0x00;
inline constexpr unsigned char kSocks5Failure = 0x01;
inline constexpr unsigned char kSocks5CommandNotSupported = 0x07;
inline constexpr unsigned char kSocks5AddressNotSupported = 0x08;
// The method a server answers when it takes none of those offered.
inline constexpr unsigned char kSocks5NoMethod = 0xFF;

// The methods a greeting offers.
struct Socks5Methods {
    bool none = false;     // 0x00, no authentication
    bool password = false; // 0x02, user name and password (RFC 1929)
};
std::optional<std::size_t> parseSocks5Greeting(std::string_view in, Socks5Methods& out);
// The method to answer: the password whenever it is offered (a client that has a user name
// may ask with its words for a session or a country), none when no password is needed and it
// is offered, else kSocks5NoMethod.
unsigned char socks5Method(const Socks5Methods& offered, bool passwordNeeded);
std::string socks5MethodReply(unsigned char method);

// User name and password (RFC 1929), each 1 to 255 bytes.
std::optional<std::size_t> parseSocks5Login(std::string_view in, ProxyCredentials& out);
std::string socks5LoginReply(bool accepted);

// A CONNECT to an IPv4 address or a name; another command is refused with
// kSocks5CommandNotSupported, an IPv6 address with kSocks5AddressNotSupported (the upstreams
// are reached over IPv4 and SOCKS4 carries no other).
std::optional<std::size_t> parseSocks5Connect(std::string_view in, Target& out);
// A reply with a bound address of 0.0.0.0:0.
std::string socks5Reply(unsigned char status);

// SOCKS4 and SOCKS4a: a CONNECT to an IPv4 address, or (4a, the address 0.0.0.x with x not
// 0) to the name after the user id. User id and name are at most 255 bytes.
struct Socks4Request {
    Target target;
    std::string user;
};
inline constexpr unsigned char kSocks4Granted = 0x5A;
inline constexpr unsigned char kSocks4Rejected = 0x5B;
std::optional<std::size_t> parseSocks4Connect(std::string_view in, Socks4Request& out);
std::string socks4Reply(bool granted);

} // namespace quarrix
