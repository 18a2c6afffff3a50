#pragma once

#include "check/JudgeUrl.h"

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
// judge is asked to close, so that the connection ends with its answer.
std::string judgeRequest(const JudgeUrl& judge, std::string_view token, bool absoluteForm);

// CONNECT host:port, for a tunnel to the judge.
std::string connectRequest(const JudgeUrl& judge);

// SOCKS4 connect to an IPv4 address, without a user id.
std::string socks4Request(std::uint32_t ip, std::uint16_t port);
inline constexpr std::size_t kSocks4ReplySize = 8;
void checkSocks4Reply(const unsigned char* reply);

// SOCKS5: the greeting offers "no authentication" only.
std::string socks5Greeting();
inline constexpr std::size_t kSocks5ChoiceSize = 2;
void checkSocks5Choice(const unsigned char* reply);
// Connect to the judge: by its IPv4 address when its host is one, else by name.
std::string socks5Request(const JudgeUrl& judge);
// The fixed front of the reply: version, status, reserved, address type.
inline constexpr std::size_t kSocks5ReplyFront = 4;
// Checks the front of the reply; returns how many bytes of bound address and port follow it,
// or 0 when the length is in the next byte (a name).
std::size_t socks5ReplyRest(const unsigned char* front);

} // namespace quarrix
