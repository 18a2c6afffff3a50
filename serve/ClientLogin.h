#pragma once

#include "check/ProxyAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// The user name and password in an HTTP "Basic" Proxy-Authorization value; none when it is
// not one (another scheme, bad base64, no colon).
std::optional<ProxyCredentials> parseBasicAuthorization(std::string_view value);

// What a client's proxy user name asks for, in "-" separated words after its account (as
// rotating proxies write them): session-NAME keeps one upstream for the name, country-XX
// takes upstreams of that country only.
struct UserWords {
    std::string session;
    std::string country; // upper case
};

// The words of user after account (empty: the whole name is words). None when user is not
// account, or account followed by '-' and words, or a word is unknown or without its value.
// The account is compared in a time that does not tell where it differs.
std::optional<UserWords> parseUserWords(std::string_view user, std::string_view account);

// Equal texts, in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace quarrix
