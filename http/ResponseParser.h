#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstddef>
#include <string_view>

namespace quarrix {

// Limits of one response.
struct ResponseLimits {
    // A status, header or chunk-size line longer than this fails the fetch.
    qsizetype maxLineBytes = 16384;
    qsizetype maxHeaderLines = 256;
    qsizetype maxBodyBytes = qsizetype{64} * 1024 * 1024;
};

inline constexpr ResponseLimits kDefaultResponseLimits{};

// One HTTP/1.x response, parsed from bytes as they arrive, in pieces of any size. Lenient
// where servers are sloppy (a bare LF ends a line, header lines without a colon are passed
// over), strict where the framing is at stake. Errors throw HttpError.
class ResponseParser {
public:
    explicit ResponseParser(ResponseLimits limits = kDefaultResponseLimits) : limits_(limits) {}

    // Consumes bytes from data and returns how many; stops after the end of the response,
    // so that what follows stays for the next one.
    std::size_t feed(std::string_view data);
    // The server closed the connection: a response cut inside its header or its unchunked body
    // ends there; one cut before its status line is complete or inside chunks fails.
    void finishOnClose();

    bool headerDone() const { return state_ > State::Headers; }
    bool done() const { return state_ == State::Done; }

    int status() const { return status_; }
    int minorVersion() const { return minorVersion_; }
    // Header fields in order, names as sent.
    const QList<QPair<QByteArray, QByteArray>>& fields() const { return fields_; }
    QByteArray field(std::string_view name) const; // the first one, or empty
    QList<QByteArray> fieldValues(std::string_view name) const;
    const QByteArray& body() const { return body_; }
    // The connection cannot carry another request: the response ran until the close, or the
    // server said so.
    bool mustClose() const;
    // The close ended the response before its end: a header cut, a body short of its length.
    bool cutShort() const { return cutShort_; }

private:
    enum class State {
        StatusLine,
        Headers,
        BodyLength,
        BodyUntilClose,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        Done
    };

    // Takes one line from data, at most maxLineBytes long; false when it is not complete yet.
    bool takeLine(std::string_view& data, std::size_t& used, QByteArray& line, const char* what);
    void onStatusLine(const QByteArray& line);
    void onHeaderLine(const QByteArray& line);
    void onHeaderEnd();
    void onChunkSize(const QByteArray& line);
    void appendBody(std::string_view bytes);

    ResponseLimits limits_;
    State state_ = State::StatusLine;
    QByteArray pending_; // an incomplete line
    int status_ = 0;
    int minorVersion_ = 1;
    QList<QPair<QByteArray, QByteArray>> fields_;
    qsizetype headerLines_ = 0;
    QByteArray body_;
    qint64 remaining_ = 0; // of a Content-Length body or of a chunk
    bool untilClose_ = false;
    bool cutShort_ = false;
};

} // namespace quarrix
