// A proxy's reply to CONNECT of any bytes, read whole and in pieces of any sizes: the pieces
// read until the tunnel opens or fails end as the bytes they took read whole do; a tunnel opens
// only at the blank line that ends a header, and a failure names no stage (the checker names
// it CONNECT).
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

    bool operator==(const Outcome&) const = default;
};

// Small limits, so that the fuzzer reaches them.
constexpr ResponseLimits kLimits{64, 8, 256};

Outcome read(std::string_view bytes, const std::vector<std::size_t>& pieces)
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
            o.open = reply.feed(next);
        }
    } catch (const Failure& f) {
        if (!f.stage().empty())
            std::abort();
        o.error = f.what();
    }
    return o;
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

    const Outcome cut = read(bytes, pieces);
    const Outcome whole = read(bytes.substr(0, cut.taken), {});
    if (!(whole == cut))
        std::abort();
    if (cut.open) {
        // The last bytes taken are a header's end: a line break, then an empty line.
        std::string_view taken = bytes.substr(0, cut.taken);
        if (taken.empty() || taken.back() != '\n')
            std::abort();
        taken.remove_suffix(1);
        if (!taken.empty() && taken.back() == '\r')
            taken.remove_suffix(1);
        if (taken.empty() || taken.back() != '\n')
            std::abort();
    }
    return 0;
}
