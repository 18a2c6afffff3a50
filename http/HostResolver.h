#pragma once

#include <string>
#include <vector>

namespace quarrix {

// Turns a host name into IPv4 addresses, so that a test can answer without DNS.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // Dotted IPv4 addresses of host; throws HttpError ("resolve: ...") when there are none.
    virtual std::vector<std::string> resolve(const std::string& host) = 0;
};

} // namespace quarrix
