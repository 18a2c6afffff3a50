#pragma once

#include "sources/JsonPath.h"

#include <QString>

#include <optional>
#include <string_view>

namespace quarrix {

// How a source's body holds its proxies.
struct ListFormat {
    enum class Kind {
        Page,   // a page or a plain list: searched as it is (html, text, or no word)
        Base64, // base64 of a list
        Json,   // a JSON document, its proxies where the path says
    };
    Kind kind = Kind::Page;
    std::optional<JsonPath> json; // with Kind::Json
};

// The format a word of a sources file names: text, html, base64 or json:PATH; none for any other
// word. Throws Failure for a json: word whose path is wrong.
std::optional<ListFormat> listFormatNamed(std::string_view word);

// The text of a fetched body in which the finds are searched. Throws Failure when the body is
// not what its format says (not base64, not JSON), with the reason.
QString listText(const ListFormat& format, const QString& page);

} // namespace quarrix
