/*
 * Reads an HTTP/1.x response as a state machine. feed passes each run of bytes to the handler of
 * state_. The line states go through takeLine, which rejoins lines split across feeds in pending_
 * and holds them to maxLineBytes. onStatusLine, onHeaderLine, onHeaderEnd and onChunkSize parse
 * complete lines and pick the next state. Body bytes go through appendBody, and remaining_ counts
 * down a Content-Length body or the current chunk. finishOnClose settles, from the state at the
 * close, whether the response ends there or fails.
 */
#include "http/ResponseParser.h"

#include "http/HeaderTokens.h"
#include "http/HttpError.h"

#include <string>

namespace quarrix {

namespace {

std::string_view viewOf(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

bool sameName(const QByteArray& a, std::string_view b)
{
    return sameToken(viewOf(a), b);
}

} // namespace

// A missing field and a field with an empty value both give empty bytes.
QByteArray ResponseParser::field(std::string_view name) const
{
    for (const auto& [n, v] : fields_)
        if (sameName(n, name))
            return v;
    return {};
}

QList<QByteArray> ResponseParser::fieldValues(std::string_view name) const
{
    QList<QByteArray> values;
    for (const auto& [n, v] : fields_)
        if (sameName(n, name))
            values.append(v);
    return values;
}

// A "close" in any Connection value wins over keep-alive. For example, HTTP/1.1 with no Connection
// field gives false, and HTTP/1.0 with "Connection: keep-alive" also gives false.
bool ResponseParser::mustClose() const
{
    if (untilClose_)
        return true;
    bool keepAlive = false;
    for (const QByteArray& v : fieldValues("Connection")) {
        if (hasToken(viewOf(v), "close"))
            return true;
        keepAlive = keepAlive || hasToken(viewOf(v), "keep-alive");
    }
    // HTTP/1.0 closes after each response unless the server offers to keep it open.
    return minorVersion_ == 0 && !keepAlive;
}

// The limit is checked on every piece, so a line with no end fails once it passes maxLineBytes
// rather than growing pending_ without bound. Example: pending_ holds "ab\r" and data starts "\n",
// so pending_ becomes "ab\r\n", length goes 4 to 3 for the LF and 3 to 2 for the CR, and line is
// "ab".
bool ResponseParser::takeLine(std::string_view& data, std::size_t& used, QByteArray& line,
                              const char* what)
{
    const std::size_t lf = data.find('\n');
    const std::size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
    pending_.append(data.data(), static_cast<qsizetype>(take));
    data.remove_prefix(take);
    used += take;

    // The line without its CR LF (or LF); a CR that may yet be followed by LF does not count.
    qsizetype length = pending_.size();
    if (lf != std::string_view::npos)
        --length;
    if (length > 0 && pending_.at(length - 1) == '\r')
        --length;
    if (length > limits_.maxLineBytes)
        throw HttpError(std::string(what) + " longer than " + std::to_string(limits_.maxLineBytes) +
                        " bytes");
    if (lf == std::string_view::npos)
        return false;
    line = pending_.left(length);
    pending_.clear();
    return true;
}

std::size_t ResponseParser::feed(std::string_view data)
{
    std::size_t used = 0;
    QByteArray line;
    // Stopping at Done leaves the bytes after the response unconsumed, and the returned count
    // tells the caller where they start.
    while (!data.empty() && state_ != State::Done) {
        switch (state_) {
        case State::StatusLine:
            if (takeLine(data, used, line, "status line"))
                onStatusLine(line);
            break;
        case State::Headers:
            if (takeLine(data, used, line, "header line"))
                line.isEmpty() ? onHeaderEnd() : onHeaderLine(line);
            break;
        case State::BodyLength:
        case State::ChunkData: {
            // Taking at most remaining_ keeps a chunk from swallowing the next size line, and a
            // Content-Length body from swallowing the next response.
            const std::size_t take = static_cast<std::size_t>(
                std::min<qint64>(remaining_, static_cast<qint64>(data.size())));
            appendBody(data.substr(0, take));
            data.remove_prefix(take);
            used += take;
            remaining_ -= static_cast<qint64>(take);
            if (remaining_ == 0)
                state_ = state_ == State::BodyLength ? State::Done : State::ChunkDataEnd;
            break;
        }
        case State::BodyUntilClose:
            appendBody(data);
            used += data.size();
            data = {};
            break;
        case State::ChunkDataEnd:
            // The CR LF after chunk data reads as an empty line: a 5-byte chunk "hello" followed
            // by "x\r\n" leaves "x" and fails.
            if (takeLine(data, used, line, "chunk end")) {
                if (!line.isEmpty())
                    throw HttpError("chunk not followed by a line break");
                state_ = State::ChunkSize;
            }
            break;
        case State::ChunkSize:
            if (takeLine(data, used, line, "chunk-size line"))
                onChunkSize(line);
            break;
        case State::Trailers:
            // Trailer lines share headerLines_ with the header and count toward the same limit,
            // but their contents are dropped.
            if (takeLine(data, used, line, "trailer line")) {
                if (line.isEmpty())
                    state_ = State::Done;
                else if (++headerLines_ > limits_.maxHeaderLines)
                    throw HttpError("more than " + std::to_string(limits_.maxHeaderLines) +
                                    " header lines");
            }
            break;
        case State::Done:
            break;
        }
    }
    return used;
}

void ResponseParser::finishOnClose()
{
    switch (state_) {
    case State::Done:
        return;
    case State::StatusLine:
        throw HttpError(pending_.isEmpty() ? "connection closed before the response"
                                           : "connection closed inside the status line");
    case State::Headers:
        // The response ends with its complete lines; a line cut short carries nothing sure.
        pending_.clear();
        untilClose_ = true;
        cutShort_ = true;
        state_ = State::Done;
        return;
    case State::BodyLength: // a body shorter than its Content-Length is taken as received
        cutShort_ = remaining_ > 0;
        state_ = State::Done;
        return;
    case State::BodyUntilClose:
        state_ = State::Done;
        return;
    // ChunkSize, ChunkData, ChunkDataEnd and Trailers: a chunked body has no end but its last
    // chunk.
    default:
        throw HttpError("connection closed inside the chunked body");
    }
}

void ResponseParser::onStatusLine(const QByteArray& line)
{
    // HTTP/1.1 200 OK
    if (!line.startsWith("HTTP/"))
        throw HttpError("not an HTTP response");
    // The version is the text between "HTTP/" and the first space. With no space, it is the rest
    // of the line, and no digits are left for the code.
    const qsizetype space = line.indexOf(' ');
    const QByteArray version = line.mid(5, space < 0 ? -1 : space - 5);
    minorVersion_ = version == "1.0" || version == "0.9" ? 0 : 1;
    qsizetype i = space < 0 ? line.size() : space;
    while (i < line.size() && line.at(i) == ' ')
        ++i;
    qsizetype digits = 0;
    int code = 0;
    // Up to four digits are read so that "2000" fails the three-digit check instead of passing as
    // 200. "HTTP/1.1 404 Not Found" gives a minor version of 1 and code 404.
    while (i + digits < line.size() && digits < 4 && line.at(i + digits) >= '0' &&
           line.at(i + digits) <= '9') {
        code = code * 10 + (line.at(i + digits) - '0');
        ++digits;
    }
    if (digits != 3)
        throw HttpError("status line without a status code");
    status_ = code;
    state_ = State::Headers;
}

void ResponseParser::onHeaderLine(const QByteArray& line)
{
    if (++headerLines_ > limits_.maxHeaderLines)
        throw HttpError("more than " + std::to_string(limits_.maxHeaderLines) + " header lines");
    // The line is never empty here, because feed hands empty lines to onHeaderEnd. A folded line
    // that comes before any field goes on to the colon search.
    if ((line.at(0) == ' ' || line.at(0) == '\t') && !fields_.isEmpty()) {
        // An obsolete folded line continues the value before it.
        fields_.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // A colon at position 0 means an empty name, and that line is dropped too.
    if (colon <= 0)
        return; // not a field; servers send such lines, and they carry nothing we need
    fields_.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

void ResponseParser::onHeaderEnd()
{
    // Done here leaves anything after an interim reply for the next feed.
    if (status_ / 100 == 1 || status_ == 204 || status_ == 304) {
        // No body: an interim reply or one that cannot have one.
        state_ = State::Done;
        return;
    }
    // The last coding applied decides: chunked frames the body.
    const QList<QByteArray> codings = fieldValues("Transfer-Encoding");
    // The last non-empty coding across all Transfer-Encoding fields counts: "gzip, chunked" frames
    // by chunks, but "chunked, gzip" falls through to Content-Length.
    std::string_view lastCoding;
    for (const QByteArray& v : codings)
        if (const std::string_view coding = lastToken(viewOf(v)); !coding.empty())
            lastCoding = coding;
    if (sameToken(lastCoding, "chunked")) {
        state_ = State::ChunkSize;
        return;
    }
    // Another coding does not frame the body: its length does, or else the close.
    const QByteArray length = field("Content-Length");
    bool ok = false;
    const qint64 value = length.toLongLong(&ok);
    // A Content-Length that does not parse or is negative frames nothing, so the body then runs
    // until the close.
    if (!length.isEmpty() && ok && value >= 0) {
        // An oversized length fails before any body is read, and the whole length is reserved at
        // once.
        if (value > limits_.maxBodyBytes)
            throw HttpError("body larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
        remaining_ = value;
        body_.reserve(value);
        state_ = value == 0 ? State::Done : State::BodyLength;
        return;
    }
    untilClose_ = true;
    state_ = State::BodyUntilClose;
}

void ResponseParser::onChunkSize(const QByteArray& line)
{
    // chunk-size [; extensions]
    const qsizetype end = line.indexOf(';');
    // Extensions after ';' are ignored. "1a;name=x" gives "1a", which is 26 bytes.
    QByteArray hex = line.left(end < 0 ? line.size() : end).trimmed();
    while (hex.size() > 1 && hex.at(0) == '0')
        hex.remove(0, 1);
    // Leading zeros are stripped first, so only significant digits count toward the 15-digit
    // limit, which keeps the size within 60 bits. A sign or a 0x prefix is refused before
    // conversion, so only bare hex digits are taken.
    bool ok = !hex.isEmpty() && hex.size() <= 15 && hex.at(0) != '+' && hex.at(0) != '-' &&
              !hex.startsWith("0x") && !hex.startsWith("0X");
    const qint64 size = ok ? hex.toLongLong(&ok, 16) : 0;
    if (!ok || size < 0)
        throw HttpError("bad chunk size");
    if (size == 0) {
        state_ = State::Trailers;
        return;
    }
    // The chunk is checked against the body limit before any of its data arrives.
    if (body_.size() + size > limits_.maxBodyBytes)
        throw HttpError("body larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
    remaining_ = size;
    state_ = State::ChunkData;
}

void ResponseParser::appendBody(std::string_view bytes)
{
    // The check comes before the append, so body_ never passes maxBodyBytes. This covers bodies
    // that run until the close, which have no other limit.
    if (body_.size() + static_cast<qsizetype>(bytes.size()) > limits_.maxBodyBytes)
        throw HttpError("body larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
    body_.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace quarrix
