#pragma once

#include <stdexcept>
#include <string>

namespace quarrix {

// Something that failed: where (the stage of an exchange, "connect", "read", "socks5", or the
// file it concerns) and why, in the system's words or ours. what() is "stage: reason", or the
// reason alone when there is no stage to name ("status 404"), so that every message reads the
// same way wherever it is shown.
class Failure : public std::runtime_error {
public:
    explicit Failure(std::string reason);
    Failure(std::string stage, std::string reason);

    // Empty when the failure names no stage.
    const std::string& stage() const { return stage_; }
    const std::string& reason() const { return reason_; }

private:
    std::string stage_;
    std::string reason_;
};

// The system's words for an errno value.
std::string systemReason(int error);

} // namespace quarrix
