#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrix {

// Where the judge answers: an http or https URL of the user's.
struct JudgeUrl {
    std::string url; // as given
    bool tls = false;
    std::string host; // a name or an IPv4 address, as written
    std::uint16_t port = 80;
    // Path and query, as the request line names them: blanks and control characters
    // percent-encoded.
    std::string target;
    std::string authority; // the Host header: host, with ":port" unless the scheme's own

    // The target with the token added to its query, so that the request carries it.
    std::string targetWith(std::string_view token) const;
    // scheme://authority, the front of the absolute form of a request through an HTTP proxy.
    std::string origin() const;
};

// Throws CheckError when the URL is not an http or https URL with a host, or its host is
// anything but letters, digits, dots and dashes, or it holds a byte past ASCII, or its query
// has a "check" of its own.
JudgeUrl parseJudgeUrl(const std::string& url);

} // namespace quarrix
