#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quarrix {

// The text of a response body, decoded by its Content-Type: the charset parameter; without
// one ISO-8859-1 for text types, US-ASCII for XML text types, the declared encoding for XML
// media types; every byte as the character of the same code when there is no Content-Type or
// the charset is unknown.
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

} // namespace quarrix
