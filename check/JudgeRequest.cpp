#include "check/JudgeRequest.h"

#include "check/JudgeKey.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
// GCC 12 under the address sanitizer takes an empty boost::optional that the parser returns
// for one that may be read uninitialized: a false alarm inside Beast.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#pragma GCC diagnostic pop
#include <boost/optional.hpp>

namespace quarrix {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// A body the judge reads only to find where the request ends.
struct DroppedBody {
    struct value_type {};

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type&)
        {
        }
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class Buffers> std::size_t put(const Buffers& buffers, error_code& ec)
        {
            ec = {};
            return boost::asio::buffer_size(buffers);
        }
        void finish(error_code& ec) { ec = {}; }
    };
};

std::string_view view(boost::beast::string_view s)
{
    return {s.data(), s.size()};
}

// Appends line and a break when both fit within limit; a first line that does not fit is cut.
bool appendWithin(std::string& out, std::string_view line, std::size_t limit)
{
    if (out.size() + line.size() + 1 > limit) {
        if (out.empty() && limit > 0)
            out.append(line.substr(0, limit - 1)).append("\n");
        return false;
    }
    out.append(line).append("\n");
    return true;
}

// The value of name in the target's query, as written; empty when it has none.
std::string_view queryValue(std::string_view target, std::string_view name)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
    }
    return {};
}

// The origin form's path and query of an absolute-form target ("http://host:port/p?q" gives
// "/p?q", "http://host?q" gives "/?q"); empty when target is not an http or https URI with a
// host.
std::string_view originOf(std::string_view target)
{
    const std::size_t colon = target.find("://");
    if (colon == std::string_view::npos)
        return {};
    std::string scheme(target.substr(0, colon));
    for (char& c : scheme)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (scheme != "http" && scheme != "https")
        return {};
    target.remove_prefix(colon + 3);
    const std::size_t end = std::min(target.find_first_of("/?#"), target.size());
    if (end == 0)
        return {};
    return target.substr(end);
}

} // namespace

struct JudgeRequest::Parser {
    http::request_parser<DroppedBody> p;
};

JudgeRequest::JudgeRequest(std::string remoteAddress, const JudgeLimits& limits,
                           const JudgeKey* key, std::uint16_t remotePort)
    : parser_(std::make_unique<Parser>()), remoteAddress_(std::move(remoteAddress)),
      remotePort_(remotePort), limits_(limits), key_(key)
{
    parser_->p.header_limit(static_cast<std::uint32_t>(limits.maxHead));
    parser_->p.body_limit(limits.maxBody);
    // The head alone first, so that what it used is the head as it came.
    parser_->p.eager(false);
}

JudgeRequest::~JudgeRequest() = default;

std::size_t JudgeRequest::read(std::string_view bytes)
{
    if (done())
        return 0;
    std::size_t used = 0;
    if (!headRead_) {
        const HeadScan scan = scanHead(bytes);
        if (scan == HeadScan::BareLineFeed)
            refuse("400 Bad Request");
        else if (scan == HeadScan::Unfinished && bytes.size() > limits_.maxHead)
            refuse("431 Request Header Fields Too Large");
        if (scan != HeadScan::Whole)
            return 0;
        used = headEnd_;
        readHead(bytes.substr(0, used));
        bytes.remove_prefix(used);
    }
    while (!done() && !bytes.empty()) {
        error_code ec;
        const std::size_t n = parser_->p.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        used += n;
        bytes.remove_prefix(n);
        if (ec == http::error::need_more || (!ec && n == 0 && !parser_->p.is_done()))
            break;
        if (ec == http::error::body_limit)
            refuse("413 Content Too Large");
        else if (ec)
            refuse("400 Bad Request");
        else if (parser_->p.is_done())
            answerRead();
    }
    // A chunk's line or the trailer fields, held until whole, are bounded as a head is.
    if (!done() && bytes.size() > limits_.maxHead)
        refuse("431 Request Header Fields Too Large");
    return used;
}

// A whole head, handed to the parser alone: what it makes of it cannot depend on what follows.
void JudgeRequest::readHead(std::string_view head)
{
    auto& p = parser_->p;
    headRead_ = true;
    error_code ec;
    const std::size_t n = p.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec == http::error::header_limit)
        return refuse("431 Request Header Fields Too Large");
    if (ec == http::error::body_limit) // a length over the limit, told in the head
        return refuse("413 Content Too Large");
    // A head the parser would still wait on, once whole, is no head.
    if (ec || n != head.size() || !p.is_header_done())
        return refuse("400 Bad Request");
    const auto& fields = p.get();
    const auto length = fields.find(http::field::content_length);
    // The origin form, and the absolute form a server must take too (the form a proxy is
    // sent: whether a find is the judge itself is for the checker to tell, by the form echoed).
    // CONNECT, the authority form and the asterisk form ask for what a judge does not do.
    std::string_view target = view(fields.target());
    absolute_ = !target.empty() && target.front() != '/';
    if (absolute_)
        target = originOf(target);
    if (fields.method() == http::verb::connect || target.empty() ||
        (target.front() != '/' && target.front() != '?'))
        return refuse("400 Bad Request");
    // Equal lengths twice are one length to some readers and a fault to others.
    if (fields.count(http::field::content_length) > 1 ||
        (length != fields.end() && view(length->value()).find(',') != std::string_view::npos))
        return refuse("400 Bad Request");
    // No length can be known: where the next request starts is anyone's guess.
    if (fields.count(http::field::transfer_encoding) > 0 && !p.chunked())
        return refuse("400 Bad Request");
    headOnly_ = fields.method() == http::verb::head;
    if (key_ && (target == "/page" || target.rfind("/page?", 0) == 0))
        answerPage();
    else
        answerEcho(head, target);
    p.eager(true);
    if (p.is_done())
        answerRead();
}

void JudgeRequest::answerRead()
{
    auto& p = parser_->p;
    const bool keepAlive = p.keep_alive();
    close_ = !keepAlive;
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: ";
    answer_.append(type_).append("; charset=utf-8\r\n");
    answer_ += "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
               "Content-Length: " +
               std::to_string(echo_.size()) + "\r\n";
    if (!keepAlive)
        answer_ += "Connection: close\r\n";
    else if (p.get().version() < 11)
        answer_ += "Connection: keep-alive\r\n";
    answer_ += "\r\n";
    if (!headOnly_)
        answer_ += echo_;
    echo_ = std::string();
    done_ = true;
}

// The parser is handed a head only once it is whole, so that what becomes of it does not
// depend on how its bytes were cut into pieces (the parser refuses a bad request line at once
// when it comes in one piece, at the end of the head otherwise), and a bare LF, which the
// parser would let wait for a CR until the head's limit or deadline, is refused at once. Each
// byte is looked at once: until the head is whole, the same bytes come again at every call.
JudgeRequest::HeadScan JudgeRequest::scanHead(std::string_view bytes)
{
    const std::size_t within = std::min(bytes.size(), limits_.maxHead);
    if (within > 0 && bytes[0] == '\n')
        return HeadScan::BareLineFeed;
    for (std::size_t at = std::max<std::size_t>(checked_, 1); at < within; ++at) {
        if (bytes[at] != '\n')
            continue;
        if (bytes[at - 1] != '\r')
            return HeadScan::BareLineFeed;
        if (at >= 3 && bytes[at - 2] == '\n' && bytes[at - 3] == '\r') {
            headEnd_ = at + 1;
            return HeadScan::Whole;
        }
    }
    checked_ = within;
    return HeadScan::Unfinished;
}

void JudgeRequest::refuse(std::string_view status)
{
    answer_.assign("HTTP/1.1 ")
        .append(status)
        .append("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close_ = true;
    done_ = true;
}

void JudgeRequest::answerPage()
{
    type_ = "text/html";
    echo_ = key_->page();
}

void JudgeRequest::answerEcho(std::string_view head, std::string_view target)
{
    type_ = "text/plain";
    std::string remote = std::string("REQUEST_FORM = ") + (absolute_ ? "absolute" : "origin") +
                         "\nREMOTE_ADDR = " + remoteAddress_ + "\n";
    if (remotePort_ != 0)
        remote += "REMOTE_PORT = " + std::to_string(remotePort_) + "\n";
    // The signature line is of a fixed length: its room is kept before the echo is cut.
    constexpr std::string_view kSignature = "JUDGE_SIGNATURE = ";
    const std::size_t signature = key_ ? kSignature.size() + 64 + 1 : 0;
    const std::size_t budget = limits_.maxEcho > remote.size() + signature + 1
                                   ? limits_.maxEcho - remote.size() - signature - 1
                                   : 0;
    // Each form gets half, so that a long head shows both forms of its first headers.
    const std::size_t half = budget / 2;
    std::string asItCame;
    while (!head.empty()) {
        std::size_t end = head.find("\r\n");
        end = end == std::string_view::npos ? head.size() : end;
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(std::min(end + 2, head.size()));
        if (!line.empty() && !appendWithin(asItCame, line, half))
            break;
    }
    std::string named;
    for (const auto& field : parser_->p.get()) {
        std::string line = "HTTP_";
        for (const char c : view(field.name_string()))
            line += c == '-' ? '_' : (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        line.append(" = ").append(view(field.value()));
        if (!appendWithin(named, line, half))
            break;
    }
    echo_ = asItCame + "\n" + named + remote;
    if (key_) {
        const std::string mac = key_->sign(queryValue(target, "check"), remoteAddress_, echo_);
        echo_.append(kSignature).append(mac).append("\n");
    }
}

} // namespace quarrix
