#include "serve/ClientLogin.h"

#include "base/Base64.h"

#include <array>
#include <cctype>
#include <vector>

namespace quarrix {

namespace {

bool sameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

} // namespace

std::optional<ProxyCredentials> parseBasicAuthorization(std::string_view value)
{
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !sameWord(value.substr(0, space), "basic"))
        return std::nullopt;
    std::string_view encoded = value.substr(space + 1);
    while (!encoded.empty() && (encoded.front() == ' '))
        encoded.remove_prefix(1);
    while (!encoded.empty() && (encoded.back() == ' '))
        encoded.remove_suffix(1);
    std::string plain;
    if (!decodeBase64(encoded, Base64Reading::Strict, plain))
        return std::nullopt;
    const std::size_t colon = plain.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return ProxyCredentials{plain.substr(0, colon), plain.substr(colon + 1)};
}

std::optional<UserWords> parseUserWords(std::string_view user, std::string_view account)
{
    std::string_view words = user;
    if (!account.empty()) {
        // The account's bytes are all compared, whatever the first of them says.
        const std::string_view head = user.substr(0, std::min(user.size(), account.size()));
        const bool same = sameSecret(head, account);
        const bool ended = user.size() == account.size() ||
                           (user.size() > account.size() + 1 && user[account.size()] == '-');
        if (!same || !ended)
            return std::nullopt;
        words =
            user.size() == account.size() ? std::string_view() : user.substr(account.size() + 1);
    }
    UserWords out;
    std::vector<std::string_view> parts;
    while (!words.empty()) {
        const std::size_t dash = words.find('-');
        parts.push_back(words.substr(0, dash));
        words = dash == std::string_view::npos ? std::string_view() : words.substr(dash + 1);
    }
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        if (i + 1 >= parts.size() || parts[i + 1].empty())
            return std::nullopt;
        const std::string_view value = parts[i + 1];
        if (sameWord(parts[i], "session")) {
            out.session = std::string(value);
        } else if (sameWord(parts[i], "country") && value.size() == 2 &&
                   std::isalpha(static_cast<unsigned char>(value[0])) &&
                   std::isalpha(static_cast<unsigned char>(value[1]))) {
            out.country = {static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))),
                           static_cast<char>(std::toupper(static_cast<unsigned char>(value[1])))};
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return differ == 0;
}

} // namespace quarrix
