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
    p->header_limit(static_cast<std::uint32_t>(maxHead));
    p->body_limit(boost::none); // a body of any size passes
    p->eager(false);            // the head alone first, to be rebuilt
    if (toHead)
        p->skip(true);
    return p;
}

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
        const bool hadHead = parser_->is_header_done();
        // The parser may take part of a head (its whole lines) before it needs more: what it
        // took is its own, and not seen again.
        const std::size_t taken =
            parser_->put(boost::asio::buffer(waiting_.data(), waiting_.size()), ec);
        if (ec && ec != http::error::need_more)
            throw Failure("answer", "not an HTTP answer: " + ec.message());
        if (!hadHead)
            headSeen_ += taken;
        if (!hadHead && parser_->is_header_done()) {
            // The parser holds a head to its limit only while the head is cut: held here
            // however the bytes came.
            if (headSeen_ > maxHead_)
                throw Failure("answer",
                              "a head of more than " + std::to_string(maxHead_) + " bytes");
            const Parser& p = *parser_;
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
            out += "HTTP/1.1 " + std::to_string(p.code) + ' ' + p.reason + "\r\n";
            for (const auto& [name, value] : p.fields)
                if (!hopByHop(name, listed))
                    out.append(name).append(": ").append(value).append("\r\n");
            if (!interim)
                out += !keeps_                ? "Connection: close\r\n"
                       : clientVersion_ == 10 ? "Connection: keep-alive\r\n"
                                              : "";
            out += "\r\n";
        } else if (hadHead) {
            // The body, as it came.
            out.append(waiting_, 0, taken);
        }
        waiting_.erase(0, taken);
        if (parser_->is_done()) {
            if (status_ == 0) {
                // An interim answer has passed: the final one comes next.
                parser_ = newParser(toHead_, maxHead_);
                headSeen_ = 0;
                continue;
            }
            done_ = true;
        }
        if (ec || taken == 0)
            break;
    }
    if (!parser_->is_header_done() && headSeen_ + waiting_.size() > maxHead_)
        throw Failure("answer", "a head of more than " + std::to_string(maxHead_) + " bytes");
    return out;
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
    headSeen_ = 0;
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
