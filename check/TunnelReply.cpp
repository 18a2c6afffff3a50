#include "check/TunnelReply.h"

#include "base/Failure.h"
#include "http/HeaderTokens.h"
#include "http/HttpError.h"

#include <algorithm>

namespace quarrix {

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kHttpStart = "HTTP/";

std::string_view trimmed(std::string_view s)
{
    const std::size_t start = s.find_first_not_of(kBlanks);
    if (start == std::string_view::npos)
        return {};
    return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

// Whether the bytes may yet be the start of a status line: a SOCKS reply or a banner is told at
// once, not after a line break that may never come.
bool startsLikeHttp(std::string_view bytes)
{
    const std::string_view front = bytes.substr(0, kHttpStart.size());
    return front == kHttpStart.substr(0, front.size());
}

// A field that would frame a body: the parser is not told of it, as no body is read here (a
// large length would otherwise be refused as a body too large).
bool framesABody(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = trimmed(line.substr(0, colon));
    return sameToken(name, "Content-Length") || sameToken(name, "Transfer-Encoding");
}

// The status line's words after its version and code.
std::string reasonOf(std::string_view line)
{
    std::size_t at = line.find(' ');
    if (at == std::string_view::npos)
        return {};
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos)
        return {};
    return std::string(trimmed(line.substr(std::min(line.size(), at + 3))));
}

} // namespace

void TunnelReply::takeLine()
{
    if (!statusSeen_) {
        statusSeen_ = true;
        reply_.feed(line_);
        reason_ = reasonOf(line_.substr(0, line_.size() - 1));
    } else if (!framesABody(line_)) {
        reply_.feed(line_);
    }
    line_.clear();
}

bool TunnelReply::read(std::string_view bytes)
{
    // A line at a time, so that the head's end is seen where it is: the parser would take the
    // bytes after it as a body.
    while (!done_ && !bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view take = bytes.substr(0, lf == bytes.npos ? bytes.size() : lf + 1);
        if (!statusSeen_ && line_.size() < kHttpStart.size() &&
            !startsLikeHttp(line_ + std::string(take.substr(0, kHttpStart.size() - line_.size()))))
            throw HttpError("not an HTTP response");
        if (headSize_ + take.size() > kMostHead)
            throw HttpError("a reply head of more than " + std::to_string(kMostHead) + " bytes");
        line_.append(take);
        headSize_ += take.size();
        bytes.remove_prefix(take.size());
        if (lf == std::string_view::npos)
            break;
        takeLine();
        if (reply_.headerDone()) {
            done_ = true;
            after_ = std::string(bytes);
        }
    }
    return done_;
}

bool TunnelReply::feed(std::string_view bytes)
{
    if (!read(bytes))
        return false;
    if (!opens())
        throw Failure("status " + std::to_string(status()));
    if (!after_.empty())
        throw Failure("bytes after the reply");
    return true;
}

} // namespace quarrix
