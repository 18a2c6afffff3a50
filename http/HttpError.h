#pragma once

#include "base/Failure.h"

namespace quarrix {

// A failed fetch, named by its stage and cause ("connect: Connection refused"), or by what
// went wrong when there is no stage to name ("status 302", "https is not supported").
class HttpError : public Failure {
public:
    using Failure::Failure;
};

} // namespace quarrix
