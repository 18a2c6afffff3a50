#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace quarrix {

// The text of a response body, decoded by its Content-Type: the charset parameter; without
// one ISO-8859-1 for text types, US-ASCII for XML text types, the declared encoding for XML
// media types; every byte as the character of the same code when there is no Content-Type or
// the charset is unknown.
// The body is decoded a piece of kDecodePiece bytes at a time; when stop answers true between
// two pieces, the decoding ends there with HttpError "cancelled".
QString decodeBody(const QByteArray& body, const QByteArray& contentType,
                   const std::function<bool()>& stop = {});

inline constexpr qsizetype kDecodePiece = qsizetype{1} << 20;

} // namespace quarrix
