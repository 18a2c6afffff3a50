// Requests to the judge, read whole and read in pieces of any size: the same answers, each a
// whole HTTP answer whose echo, signed, stays within its bound or is the key's page, nothing
// read past a close, and never much more than a head's limit held unread.
#include "check/JudgeKey.h"
#include "check/JudgeRequest.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace quarrix;

namespace {

// Limits small enough that inputs of a few KiB reach them.
JudgeLimits smallLimits()
{
    JudgeLimits limits;
    limits.maxHead = 2048;
    limits.maxBody = 4096;
    limits.maxEcho = 1024;
    return limits;
}

const JudgeKey& fuzzKey()
{
    static const JudgeKey key = JudgeKey::fromText(std::string(64, '7'));
    return key;
}

// The answers to bytes, fed as a connection feeds them, piece bytes at a time.
std::vector<std::string> answersTo(std::string_view bytes, std::size_t piece)
{
    const JudgeLimits limits = smallLimits();
    std::vector<std::string> answers;
    std::string pending;
    auto request = std::make_unique<JudgeRequest>("127.0.0.1", limits, &fuzzKey());
    while (true) {
        const std::size_t used = request->read(pending);
        if (used > pending.size())
            std::abort();
        pending.erase(0, used);
        if (request->done()) {
            answers.push_back(request->answer());
            if (request->closeAfter())
                return answers;
            request = std::make_unique<JudgeRequest>("127.0.0.1", limits, &fuzzKey());
            continue;
        }
        if (bytes.empty())
            return answers;
        // A head is held whole until it ends: never much more than its limit.
        if (pending.size() > limits.maxHead + piece + 4)
            std::abort();
        const std::size_t n = std::min(piece, bytes.size());
        pending.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

// An answer is a status line, headers, and a body of the length it names, within the bound.
void checkAnswer(const std::string& answer)
{
    if (answer.rfind("HTTP/1.1 ", 0) != 0)
        std::abort();
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos)
        std::abort();
    const std::string_view head(answer.data(), end);
    const std::size_t at = head.find("Content-Length: ");
    if (at == std::string_view::npos)
        std::abort();
    const std::size_t length = std::strtoul(answer.c_str() + at + 16, nullptr, 10);
    const std::size_t body = answer.size() - end - 4;
    if (body != length && body != 0)
        std::abort();
    // The page is the key's, whole, whatever the bound of an echo.
    if (head.find("Content-Type: text/html") != std::string_view::npos) {
        if (length != fuzzKey().page().size() ||
            (body != 0 && answer.compare(end + 4, std::string::npos, fuzzKey().page()) != 0))
            std::abort();
        return;
    }
    if (length > smallLimits().maxEcho)
        std::abort();
    if (answer.rfind("HTTP/1.1 200", 0) == 0 && body != 0 &&
        answer.find("\nJUDGE_SIGNATURE = ", end) == std::string::npos)
        std::abort();
}

} // namespace

// The same requests answered the same way. A refusal, which ends a connection, may differ:
// the parser finds some faults of a chunk's line as soon as it comes, others once the line is
// whole, so that one reading may refuse where the other still waits, or name another reason.
bool sameAnswers(std::vector<std::string> a, std::vector<std::string> b)
{
    const auto refusal = [](const std::vector<std::string>& answers) {
        return !answers.empty() && answers.back().rfind("HTTP/1.1 4", 0) == 0;
    };
    if (refusal(a))
        a.pop_back();
    if (refusal(b))
        b.pop_back();
    return a == b;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 64 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> whole = answersTo(bytes, bytes.size() + 1);
    if (!sameAnswers(answersTo(bytes, piece), whole))
        std::abort();
    for (const std::string& answer : whole)
        checkAnswer(answer);
    return 0;
}
