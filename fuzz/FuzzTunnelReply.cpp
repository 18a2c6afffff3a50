// A proxy's reply to CONNECT of any bytes, read whole and in pieces of any sizes: the pieces
// read until the tunnel opens or fails end as the bytes they took read whole do; a tunnel opens
// only at the blank line that ends a header, and a failure names no stage (the checker names
// it CONNECT). The server's reading of the same bytes (read) ends its head at the same place
// however they are cut, keeps every byte after it, and agrees with the checker's.
#include "base/Failure.h"
#include "check/TunnelReply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quarrix;

namespace {

struct Outcome {
    bool open = false;
    std::string error;
    std::size_t taken = 0; // bytes fed before the reply was open or failed
    // read's: the head's size and status once it was whole, and what followed it
    std::size_t head = 0;
    int status = 0;
    std::string after;

    bool operator==(const Outcome&) const = default;
};

// Small limits, so that the fuzzer reaches them.
constexpr ResponseLimits kLimits{64, 8, 256};

// server: read as the server does, every piece until the head is whole; else as the checker.
Outcome read(std::string_view bytes, const std::vector<std::size_t>& pieces, bool server)
{
    Outcome o;
    TunnelReply reply(kLimits);
    std::size_t piece = 0;
    try {
        while (o.taken < bytes.size() && !o.open) {
            const std::size_t want =
                pieces.empty() ? bytes.size() : pieces[piece++ % pieces.size()];
            const std::size_t n = std::min(want, bytes.size() - o.taken);
            const std::string_view next = bytes.substr(o.taken, n);
            o.taken += n;
            if (server) {
                if (reply.read(next)) {
                    o.head = reply.headSize();
                    o.status = reply.status();
                    o.after = reply.after();
                    break;
                }
            } else {
                o.open = reply.feed(next);
            }
        }
    } catch (const Failure& f) {
        if (!f.stage().empty())
            std::abort();
        o.error = f.what();
    }
    return o;
}

// The blank line that ends a head is at the end of these bytes: a line break, then an empty
// line.
bool endsAHead(std::string_view taken)
{
    if (taken.empty() || taken.back() != '\n')
        return false;
    taken.remove_suffix(1);
    if (!taken.empty() && taken.back() == '\r')
        taken.remove_suffix(1);
    return !taken.empty() && taken.back() == '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes: how the reply is cut.
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 4; ++i)
        pieces.push_back(1 + ((data[0] >> i) & 1) * (1 + (data[1] >> (2 * i)) % 23));
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    const Outcome cut = read(bytes, pieces, false);
    const Outcome whole = read(bytes.substr(0, cut.taken), {}, false);
    if (!(whole == cut))
        std::abort();
    if (cut.open && !endsAHead(bytes.substr(0, cut.taken)))
        std::abort();

    const Outcome server = read(bytes, pieces, true);
    const Outcome serverWhole = read(bytes, {}, true);
    if (server.head != serverWhole.head || server.status != serverWhole.status ||
        server.error.empty() != serverWhole.error.empty())
        std::abort();
    if (server.head != 0) {
        // The head and what came after it in the read that ended it are the bytes read.
        if (server.head > TunnelReply::kMostHead || !endsAHead(bytes.substr(0, server.head)) ||
            bytes.substr(server.head, server.taken - server.head) != server.after ||
            serverWhole.after != bytes.substr(server.head))
            std::abort();
        // The checker opens the tunnel exactly where the server would, and no byte came after.
        const bool opens = server.status / 100 == 2 && server.after.empty();
        if (opens != cut.open)
            std::abort();
    }
    return 0;
}
