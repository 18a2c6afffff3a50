// Any bytes as an upstream's answer, the first byte choosing HEAD, a client that keeps its
// connection, its version and where the rest is cut: the bytes passed on, whether the answer
// ended, and whether the client keeps its connection are the same fed whole or in pieces; nothing
// is passed on after the end; and a reply to CONNECT read from the same bytes is taken whole or
// refused with a Failure, its head and what follows it the bytes themselves.
#include "base/Failure.h"
#include "check/TunnelReply.h"
#include "serve/AnswerFraming.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quarrix;

namespace {

constexpr std::size_t kMaxHead = 2048;

struct Seen {
    std::string out;
    bool done = false;
    bool failed = false;
    bool keeps = false;
};

Seen feed(std::string_view in, unsigned options, std::size_t piece)
{
    AnswerFraming f(options & 1, options & 2, options & 4 ? 10 : 11, kMaxHead);
    Seen s;
    try {
        for (std::size_t at = 0; at < in.size(); at += piece) {
            const bool wasDone = f.done();
            const std::string out = f.feed(in.substr(at, piece));
            if (wasDone && !out.empty())
                std::abort(); // nothing after the end
            s.out += out;
        }
        if (options & 8)
            f.closed();
    } catch (const Failure&) {
        s.failed = true;
    }
    s.done = f.done();
    s.keeps = f.keepsClient();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned options = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const Seen whole = feed(in, options, in.size() + 1);
    const Seen cut = feed(in, options, 1 + (options >> 4));
    // Fed whole without a failure, the pieces pass the same. A failure the whole bytes show
    // may not show yet in a piece (a start line found wrong before the head is whole): the
    // pieces have then not ended an answer either.
    if (!whole.failed &&
        (cut.failed || whole.out != cut.out || whole.done != cut.done || whole.keeps != cut.keeps))
        std::abort();
    if (whole.failed && !cut.failed && cut.done)
        std::abort();
    try {
        TunnelReply reply(ResponseLimits{});
        if (reply.read(in) && (reply.headSize() + reply.after().size() != in.size() ||
                               in.substr(reply.headSize()) != reply.after() || reply.status() < 0 ||
                               reply.status() > 999 || reply.headSize() > TunnelReply::kMostHead))
            std::abort();
    } catch (const Failure&) {
    }
    return 0;
}
