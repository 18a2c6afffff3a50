#include "check/JudgeBusy.h"

#include "check/JudgeKey.h"

namespace quarrix {

namespace {

constexpr std::string_view kBusy = "JUDGE_BUSY = ";
constexpr std::string_view kSignature = "JUDGE_SIGNATURE = ";

// The first line of text, its break included; empty when text has no break.
std::string_view firstLine(std::string_view text)
{
    const std::size_t end = text.find('\n');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

} // namespace

std::string judgeBusyBody(std::string_view address, const JudgeKey* key)
{
    std::string body(kBusy);
    body.append(address).append("\n");
    if (key) {
        const std::string signature = key->sign("", address, body);
        body.append(kSignature).append(signature).append("\n");
    }
    return body;
}

bool isJudgeBusy(std::string_view body, const JudgeKey* key)
{
    const std::string_view busy = firstLine(body);
    if (busy.substr(0, kBusy.size()) != kBusy)
        return false;
    const std::string_view address = busy.substr(kBusy.size(), busy.size() - kBusy.size() - 1);
    if (address.empty() || address.find('\r') != std::string_view::npos)
        return false;
    const std::string_view rest = body.substr(busy.size());
    if (key)
        return firstLine(rest) == rest && key->signs("", address, body);
    if (rest.empty())
        return true;
    return firstLine(rest) == rest && rest.substr(0, kSignature.size()) == kSignature;
}

} // namespace quarrix
