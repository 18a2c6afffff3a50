#pragma once

#include "base/Failure.h"

namespace quarrix {

// A check that cannot start: a judge URL that cannot be used, a judge that does not answer as
// a judge, a list of protocols with an unknown name. The message says what is wrong.
class CheckError : public Failure {
public:
    using Failure::Failure;
};

} // namespace quarrix
