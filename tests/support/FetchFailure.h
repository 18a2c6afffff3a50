#pragma once

#include "http/HttpClient.h"
#include "http/HttpError.h"

#include <QString>

#include <string>

namespace quarrix::test {

// Why the client's fetch of a line failed, or "no failure".
inline std::string failureOf(HttpClient& client, const QString& line)
{
    try {
        client.get(line);
    } catch (const HttpError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace quarrix::test
