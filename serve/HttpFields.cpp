#include "serve/HttpFields.h"

#include <algorithm>

namespace quarrix {

bool sameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::vector<std::string> connectionNames(std::string_view value)
{
    std::vector<std::string> out;
    while (!value.empty()) {
        const std::size_t comma = std::min(value.find(','), value.size());
        std::string_view name = value.substr(0, comma);
        value.remove_prefix(std::min(comma + 1, value.size()));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        std::string lower(name);
        for (char& c : lower)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (!lower.empty())
            out.push_back(lower);
    }
    return out;
}

bool framingField(std::string_view name)
{
    return sameLetters(name, "content-length") || sameLetters(name, "transfer-encoding");
}

bool hopByHop(std::string_view name, const std::vector<std::string>& listed)
{
    // Where a message ends is every hop's business: dropped, its body would be read as the
    // next message.
    if (framingField(name))
        return false;
    for (const char* h : {"connection", "proxy-connection", "keep-alive", "proxy-authorization",
                          "proxy-authenticate", "te", "trailer", "upgrade"})
        if (sameLetters(name, h))
            return true;
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& l) { return sameLetters(name, l); });
}

} // namespace quarrix
