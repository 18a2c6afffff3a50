#pragma once

#include "serve/GuardedSocket.h"
#include "serve/ProxyRequest.h"
#include "serve/Target.h"
#include "serve/UpstreamTable.h"

#include <string>

namespace quarrix {

// Opens the way to target through upstream u on up: connected, its handshake done (with its
// login), and then sent, the client's bytes after its head, sent on; for a plain request
// (plain), the request itself first. What an upstream sends after its reply to CONNECT is
// left in up.early. Throws TargetFailure when the upstream says the target cannot be reached,
// Failure for anything else.
Task<void> openWay(Guarded& up, const Upstream& u, const Target& target, const ProxyRequest* plain,
                   const std::string& sent);

} // namespace quarrix
