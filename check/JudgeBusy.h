#pragma once

#include <string>
#include <string_view>

namespace quarrix {

class JudgeKey;

// The body of the judge's own refusal for its caps: "JUDGE_BUSY = address\n", the client's
// address as the judge saw it, then, with a key, "JUDGE_SIGNATURE = hex\n" signed over an
// empty token (an echo's token is never empty, so a refusal never passes for an echo), that
// address and the line before. A checker tells the judge's refusal from a proxy's failure by
// it: a busy judge is a reason to try again, never a verdict on the proxy.
std::string judgeBusyBody(std::string_view address, const JudgeKey* key);

// Whether body is such a refusal: with a key, only one whose signature verifies under it;
// without, the JUDGE_BUSY line alone, or followed by a signature line nobody here can check.
bool isJudgeBusy(std::string_view body, const JudgeKey* key);

} // namespace quarrix
