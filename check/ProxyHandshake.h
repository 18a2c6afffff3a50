#pragma once

#include "check/JudgeUrl.h"
#include "check/ProxyAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarrix {

// The bytes a checker sends to a proxy and to the judge behind it, and the reading of the
// proxy's fixed-size replies. Every reply that refuses throws Failure, its stage the protocol,
// its reason the proxy's code.

// A GET of the judge carrying token in its query and in its User-Agent; in absolute form
// (through an HTTP proxy) or in origin form (over a tunnel, or to the judge directly). The
// judge is asked to close, so that the connection ends with its answer. In absolute form,
// login goes to the proxy as Proxy-Authorization: Basic. A target other than the judge's own
// (its page) is asked for as it is, without the token.
std::string judgeRequest(const JudgeUrl& judge, std::string_view token, bool absoluteForm,
                         const ProxyCredentials* login = nullptr, std::string_view target = {});

// CONNECT host:port, for a tunnel to the judge, with login as Proxy-Authorization: Basic.
std::string connectRequest(const JudgeUrl& judge, const ProxyCredentials* login = nullptr);
// The same to any host and port.
std::string connectRequest(std::string_view host, std::uint16_t port,
                           const ProxyCredentials* login = nullptr);

// "Basic " and the base64 of user:password.
std::string basicAuthorization(const ProxyCredentials& login);

// SOCKS4 connect to an IPv4 address, without a user id.
std::string socks4Request(std::uint32_t ip, std::uint16_t port);
// SOCKS4a: connect to a name, which the proxy resolves.
std::string socks4aRequest(std::string_view host, std::uint16_t port);
inline constexpr std::size_t kSocks4ReplySize = 8;
void checkSocks4Reply(const unsigned char* reply);

// SOCKS5: the greeting offers "no authentication", and user name and password when there
// are credentials to give.
std::string socks5Greeting(bool password = false);
inline constexpr std::size_t kSocks5ChoiceSize = 2;
// The method the proxy chose: 0, or 2 when password was offered. A proxy that asks for a
// password that was not offered "needs credentials".
int checkSocks5Choice(const unsigned char* reply, bool password = false);
// User name and password (RFC 1929), and the check of its two-byte reply.
std::string socks5Login(const ProxyCredentials& login);
inline constexpr std::size_t kSocks5LoginReplySize = 2;
void checkSocks5LoginReply(const unsigned char* reply);

// The reasons a proxy's demand for credentials is given: none were given, or they were not
// taken.
inline constexpr const char* kNeedsCredentials = "needs credentials";
inline constexpr const char* kCredentialsRefused = "credentials refused";
// Connect to the judge: by its IPv4 address when its host is one, else by name.
std::string socks5Request(const JudgeUrl& judge);
// The same to any host (a name of at most 255 bytes) and port.
std::string socks5Request(std::string_view host, std::uint16_t port);
// The fixed front of the reply: version, status, reserved, address type.
inline constexpr std::size_t kSocks5ReplyFront = 4;
// Checks the front of the reply; returns how many bytes of bound address and port follow it,
// or 0 when the length is in the next byte (a name).
std::size_t socks5ReplyRest(const unsigned char* front);

// Whether a proxy's refusal is of the one target it was asked for, not of the proxy itself: the
// target cannot be reached from there, or may not be asked for through it, and another target
// may yet go through. A gateway's failure (50x), a 403 that says the access rule forbids that
// target (its port, as in "403 Access violation"), SOCKS4's 91 and SOCKS5's network or host
// unreachable and connection refused. Credentials asked for (407) are the proxy's.
bool connectRefusesTarget(int status, std::string_view reason);
bool socks4RefusesTarget(const unsigned char* reply);
bool socks5RefusesTarget(const unsigned char* front);

} // namespace quarrix
