// The response parser fed a response in pieces of any sizes must end as it does when fed the
// same bytes whole: the same status, fields, body, framing and error.
#include "http/HttpError.h"
#include "http/ResponseParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quarrix;

namespace {

struct Outcome {
    std::string error;
    bool done = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> fields;
    QByteArray body;
    bool mustClose = false;
    std::size_t used = 0;

    bool operator==(const Outcome&) const = default;
};

// Small limits, so that the fuzzer reaches them.
constexpr ResponseLimits kLimits{64, 8, 256};

Outcome parse(std::string_view bytes, const std::vector<std::size_t>& pieces, bool close)
{
    Outcome o;
    ResponseParser parser(kLimits);
    try {
        std::size_t at = 0;
        std::size_t piece = 0;
        while (at < bytes.size() && !parser.done()) {
            const std::size_t want =
                pieces.empty() ? bytes.size() : pieces[piece++ % pieces.size()];
            const std::size_t n = std::min(want, bytes.size() - at);
            const std::size_t used = parser.feed(bytes.substr(at, n));
            at += used;
            if (used < n)
                break;
        }
        o.used = at;
        if (close && !parser.done())
            parser.finishOnClose();
    } catch (const HttpError& e) {
        o.error = e.what();
        return o;
    }
    o.done = parser.done();
    o.status = parser.status();
    o.fields = parser.fields();
    o.body = parser.body();
    o.mustClose = parser.mustClose();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte: whether the server closes after the bytes, and how they are cut.
    const bool close = data[0] & 1;
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 4; ++i)
        pieces.push_back(1 + ((data[0] >> (1 + i)) & 1) * (1 + data[1] % 17));
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const Outcome whole = parse(bytes, {}, close);
    const Outcome cut = parse(bytes, pieces, close);
    if (!(whole == cut))
        std::abort();
    return 0;
}
