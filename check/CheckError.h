#pragma once

#include <stdexcept>
#include <string>

namespace quarrix {

// A check that cannot start: a judge URL that cannot be used, a judge that does not answer as
// a judge, a list of protocols with an unknown name. The message says what is wrong.
class CheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quarrix
