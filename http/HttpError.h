#pragma once

#include <stdexcept>
#include <string>

namespace quarrix {

// A failed fetch. The message names the stage and the cause ("connect: Connection refused",
// "status 302", "https is not supported").
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quarrix
