/*
 * Builds a Failure's message from its stage and reason, and turns an errno value into the system's
 * text for it.
 */
#include "base/Failure.h"

#include <cstring>
#include <utility>

namespace quarrix {

namespace {

std::string joined(const std::string& stage, const std::string& reason)
{
    // For example, stage "connect" and reason "refused" give "connect: refused".
    return stage.empty() ? reason : stage + ": " + reason;
}

} // namespace

Failure::Failure(std::string reason) : Failure({}, std::move(reason)) {}

Failure::Failure(std::string stage, std::string reason)
    : std::runtime_error(joined(stage, reason)), stage_(std::move(stage)),
      reason_(std::move(reason))
{
}

std::string systemReason(int error)
{
    return std::strerror(error);
}

} // namespace quarrix
