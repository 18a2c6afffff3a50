#include "serve/AnswerFraming.h"

#include "base/Failure.h"
#include "serve/HttpFields.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
// GCC 12 under the address sanitizer takes an empty boost::optional that the parser returns
// for one that may be read uninitialized: a false alarm inside Beast.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/basic_parser.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

namespace quarrix {

namespace http = boost::beast::http;

// Keeps what the head says; takes every body byte as it is (the bytes pass on as they came).
struct AnswerFraming::Parser : http::basic_parser<false> {
    int code = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;

    void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                         boost::system::error_code&) override
    {
    }
    void on_response_impl(int status, boost::beast::string_view text, int,
                          boost::system::error_code&) override
    {
        code = status;
        reason = std::string(text);
    }
    void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::system::error_code&) override
    {
        fields.emplace_back(std::string(name), std::string(value));
    }
    void on_header_impl(boost::system::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&,
                           boost::system::error_code&) override
    {
    }
    std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override
    {
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::system::error_code&) override
    {
    }
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::system::error_code&) override
    {
        return body.size();
    }
    void on_finish_impl(boost::system::error_code&) override {}
};

std::unique_ptr<AnswerFraming::Parser> AnswerFraming::newParser(bool toHead, std::size_t maxHead)
{
    auto p = std::make_unique<AnswerFraming::Parser>();
    // The head is held to maxHead as it came; rebuilt, each line may grow by a CR.
    p->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(2 * maxHead + 2, UINT32_MAX)));
    p->body_limit(boost::none); // a body of any size passes
    p->eager(false);            // the head alone first, to be rebuilt
    if (toHead)
        p->skip(true);
    return p;
}

namespace {

constexpr std::string_view kHttpStart = "HTTP/";

// The size of the head at the start of bytes, its blank line with it, when it is whole: a bare
// LF ends a line as CRLF does, as the checker reads the judge's answers.
std::optional<std::size_t> headSize(std::string_view bytes, std::size_t& scanned)
{
    for (std::size_t lf; (lf = bytes.find('\n', scanned)) != std::string_view::npos;) {
        const std::size_t start = scanned;
        scanned = lf + 1;
        if (start > 0 && (lf == start || (lf == start + 1 && bytes[start] == '\r')))
            return scanned;
    }
    return std::nullopt;
}

// The head with CRLF line ends, and a blank after a status code without a reason phrase, for
// Beast's parser, which takes no less; a bare CR within a line stays for it to refuse.
std::string crlfHead(std::string_view head)
{
    std::string out;
    out.reserve(head.size() + head.size() / 8 + 2);
    bool first = true;
    while (!head.empty()) {
        std::string_view line = head.substr(0, head.find('\n'));
        head.remove_prefix(std::min(head.size(), line.size() + 1));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.append(line);
        // "HTTP/1.1 200"
        if (first && line.size() == 12 && line.substr(0, kHttpStart.size()) == kHttpStart)
            out += ' ';
        out += "\r\n";
        first = false;
    }
    return out;
}

// Transfer-Encoding frames an answer only when chunked is its last coding, once: any other
// coding would have the client read to the close while this parser goes by a length, or take
// chunks this parser does not see as such.
void checkCodings(const std::vector<std::pair<std::string, std::string>>& fields)
{
    bool any = false;
    std::size_t chunked = 0;
    std::string_view last;
    for (const auto& [name, value] : fields) {
        if (!sameLetters(name, "transfer-encoding"))
            continue;
        any = true;
        for (const std::string& coding : connectionNames(value)) {
            chunked += sameLetters(coding, "chunked") ? 1 : 0;
            last = sameLetters(coding, "chunked") ? "chunked" : "other";
        }
    }
    if (any && (chunked != 1 || last != "chunked"))
        throw Failure("answer", "a Transfer-Encoding that does not end in chunked once");
}

} // namespace

AnswerFraming::AnswerFraming(bool toHead, bool keepClient, int clientVersion, std::size_t maxHead)
    : parser_(newParser(toHead, maxHead)), toHead_(toHead), keepClient_(keepClient),
      clientVersion_(clientVersion), maxHead_(maxHead)
{
}

AnswerFraming::~AnswerFraming() = default;

std::string AnswerFraming::feed(std::string_view bytes)
{
    std::string out;
    if (done_)
        return out;
    waiting_.append(bytes);
    while (!waiting_.empty() && !done_) {
        boost::system::error_code ec;
        if (!parser_->is_header_done()) {
            // Not an answer: said at once, not after a blank line that may never come.
            const std::string_view front = std::string_view(waiting_).substr(0, kHttpStart.size());
            if (front != kHttpStart.substr(0, front.size()))
                throw Failure("answer", "not an HTTP answer: bad version");
            const std::optional<std::size_t> size = headSize(waiting_, headScanned_);
            if (size ? *size > maxHead_ : waiting_.size() > maxHead_)
                throw Failure("answer",
                              "a head of more than " + std::to_string(maxHead_) + " bytes");
            if (!size)
                break;
            const std::string head = crlfHead(std::string_view(waiting_).substr(0, *size));
            parser_->put(boost::asio::buffer(head.data(), head.size()), ec);
            if (ec || !parser_->is_header_done())
                throw Failure("answer", "not an HTTP answer: " +
                                            (ec ? ec.message() : std::string("no head")));
            waiting_.erase(0, *size);
            headScanned_ = 0;
            out += rebuiltHead();
        } else {
            // The body, as it came.
            const std::size_t taken =
                parser_->put(boost::asio::buffer(waiting_.data(), waiting_.size()), ec);
            if (ec && ec != http::error::need_more)
                throw Failure("answer", "not an HTTP answer: " + ec.message());
            out.append(waiting_, 0, taken);
            waiting_.erase(0, taken);
            if (!parser_->is_done() && (ec || taken == 0))
                break;
        }
        if (parser_->is_done()) {
            if (status_ == 0) {
                // An interim answer has passed: the final one comes next.
                parser_ = newParser(toHead_, maxHead_);
                continue;
            }
            done_ = true;
        }
    }
    return out;
}

std::string AnswerFraming::rebuiltHead()
{
    const Parser& p = *parser_;
    checkCodings(p.fields);
    const bool interim = p.code >= 100 && p.code < 200 && p.code != 101;
    if (!interim) {
        status_ = p.code;
        keeps_ = keepClient_ && !parser_->need_eof() && p.code != 101;
    }
    std::vector<std::string> listed;
    for (const auto& [name, value] : p.fields)
        if (sameLetters(name, "connection"))
            for (std::string& n : connectionNames(value))
                listed.push_back(std::move(n));
    std::string out = "HTTP/1.1 " + std::to_string(p.code) + ' ' + p.reason + "\r\n";
    // Equal lengths twice, or as a list, which the parser took as one: sent on as one line,
    // so that the client cannot read them another way. Listed in Connection, the framing
    // fields stay (hopByHop): the answer ends where this parser ends it.
    bool lengthSent = false;
    for (const auto& [name, value] : p.fields) {
        if (hopByHop(name, listed))
            continue;
        if (sameLetters(name, "content-length")) {
            if (lengthSent)
                continue;
            lengthSent = true;
            const boost::optional<std::uint64_t> length = parser_->content_length();
            out.append(name).append(": ").append(length ? std::to_string(*length) : value);
            out.append("\r\n");
            continue;
        }
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (!interim)
        out += !keeps_                ? "Connection: close\r\n"
               : clientVersion_ == 10 ? "Connection: keep-alive\r\n"
                                      : "";
    return out + "\r\n";
}

void AnswerFraming::closed()
{
    if (done_)
        return;
    boost::system::error_code ec;
    parser_->put_eof(ec);
    if (ec || !parser_->is_done() || status_ == 0)
        throw Failure("answer", "cut short");
    done_ = true;
}

void AnswerFraming::reset()
{
    parser_ = newParser(toHead_, maxHead_);
    waiting_.clear();
    headScanned_ = 0;
    keeps_ = false;
    done_ = false;
    status_ = 0;
}

bool AnswerFraming::headDone() const
{
    return status_ != 0;
}

int AnswerFraming::status() const
{
    return status_;
}

bool AnswerFraming::done() const
{
    return done_;
}

bool AnswerFraming::keepsClient() const
{
    return keeps_;
}

} // namespace quarrix
