// SOCKS4 and SOCKS5 replies of any bytes, each read from a buffer of exactly its size: a reply
// is taken when its version and status say so and refused otherwise with a Failure of the
// protocol's stage; the rest of a SOCKS5 reply is that of an IPv4 or IPv6 address, or a name's
// length to come. Any other exception ends the run.
#include "base/Failure.h"
#include "check/ProxyHandshake.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace quarrix;

namespace {

// The first size bytes of data, zeros past its end, in a block of their own so that a read
// past them is seen.
std::unique_ptr<unsigned char[]> reply(const std::uint8_t* data, std::size_t have, std::size_t size)
{
    auto bytes = std::make_unique<unsigned char[]>(size);
    std::memcpy(bytes.get(), data, std::min(have, size));
    return bytes;
}

// Whether read took the reply; a refusal must be a Failure of stage.
template <typename Read> bool taken(const Read& read, const char* stage)
{
    try {
        read();
        return true;
    } catch (const Failure& f) {
        if (f.stage() != stage || f.reason().empty())
            std::abort();
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto four = reply(data, size, kSocks4ReplySize);
    const bool granted = four[0] == 0 && four[1] == 0x5A;
    if (taken([&] { checkSocks4Reply(four.get()); }, "socks4") != granted)
        std::abort();

    const auto choice = reply(data, size, kSocks5ChoiceSize);
    const bool noAuthentication = choice[0] == 5 && choice[1] == 0;
    if (taken([&] { checkSocks5Choice(choice.get()); }, "socks5") != noAuthentication)
        std::abort();

    const auto front = reply(data, size, kSocks5ReplyFront);
    std::size_t rest = 1;
    const bool succeeded = taken([&] { rest = socks5ReplyRest(front.get()); }, "socks5");
    const bool knownType = front[3] == 1 || front[3] == 3 || front[3] == 4;
    if (succeeded != (front[0] == 5 && front[1] == 0 && knownType))
        std::abort();
    if (succeeded && rest != std::size_t{front[3] == 1 ? 6u : front[3] == 4 ? 18u : 0u})
        std::abort();
    return 0;
}
