// What a SOCKS client sends, any bytes, read by each of the server's parsers as it would arrive:
// every prefix of a message is "more needed" until the message is whole, its length is no more
// than the bytes given, and a refusal (a SocksRefusal, no other exception) of some bytes stays
// a refusal whatever follows them. Any other outcome ends the run.
#include "serve/SocksGreeting.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace quarrix;

namespace {

// The parse's answer: the bytes used, 0 for more needed, -1 for a refusal.
template <typename Parse> long answer(Parse parse, std::string_view in)
{
    try {
        const std::optional<std::size_t> used = parse(in);
        if (used && (*used == 0 || *used > in.size()))
            std::abort();
        return used ? static_cast<long>(*used) : 0;
    } catch (const SocksRefusal&) {
        return -1;
    }
}

template <typename Parse> void check(Parse parse, std::string_view in)
{
    const long whole = answer(parse, in);
    // Cut shorter, the message is still to come or refused; once used up, its length stays.
    for (std::size_t cut = 0; cut < in.size() && cut < 600; ++cut) {
        const long part = answer(parse, in.substr(0, cut));
        if (part == -1 && whole != -1)
            std::abort(); // more bytes cannot undo a refusal
        if (part > 0 && part != whole)
            std::abort(); // a message whole in fewer bytes is the same message
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    Socks5Methods methods;
    ProxyCredentials login;
    Target target;
    Socks4Request request;
    check([&](std::string_view b) { return parseSocks5Greeting(b, methods); }, in);
    check([&](std::string_view b) { return parseSocks5Login(b, login); }, in);
    check([&](std::string_view b) { return parseSocks5Connect(b, target); }, in);
    check([&](std::string_view b) { return parseSocks4Connect(b, request); }, in);
    return 0;
}
