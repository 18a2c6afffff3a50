// Any bytes as the head a client sends to the server as to an HTTP proxy, with a small head
// limit: the head is taken whole or refused with a ProxyRequestError (no other exception); a
// head taken is no longer than the bytes, every shorter cut of it is still to come, and the
// head rebuilt from it is a request the parser takes again with the same target.
#include "serve/ProxyRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quarrix;

namespace {

constexpr std::size_t kMaxHead = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::optional<ProxyRequest> r;
    try {
        r = parseProxyRequest(in, kMaxHead);
    } catch (const ProxyRequestError& e) {
        if (e.status() != 400 && e.status() != 431)
            std::abort();
        return 0;
    }
    if (!r)
        return 0;
    if (r->headSize > in.size() || r->headSize > kMaxHead)
        std::abort();
    if (parseProxyRequest(in.substr(0, r->headSize - 1), kMaxHead))
        std::abort();
    // In absolute form, as to an HTTP upstream: the one form the parser takes back.
    const std::string again = forwardedHead(*r, true);
    std::optional<ProxyRequest> back;
    try {
        back = parseProxyRequest(again, again.size() + 1);
    } catch (const ProxyRequestError&) {
        std::abort(); // what the server sends on must be a request
    }
    if (!back || back->target != r->target || back->tunnel != r->tunnel ||
        (!r->tunnel && back->path != r->path))
        std::abort();
    return 0;
}
