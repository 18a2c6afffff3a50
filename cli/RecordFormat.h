#pragma once

#include "cli/CommandLine.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrix {

// What a check adds to a find's record.
struct CheckedFields {
    std::string_view protocol;
    std::string_view anonymity;
    std::int64_t milliseconds = 0;
};

// The records of the output formats, one line each, for finds and for checked finds alike:
//   plain  the find                              1.2.3.4:80
//   url    the protocol (http for a find), then  http://1.2.3.4:80
//   csv    proxy,ip,port,source[,protocol,anonymity,ms], quoted as RFC 4180 says
//   json   {"proxy":...,"ip":...,"port":80,"source":...[,"protocol":...,"anonymity":...,"ms":7]}
class RecordFormat {
public:
    explicit RecordFormat(OutputFormat format) : format_(format) {}

    OutputFormat format() const { return format_; }
    // The csv header of finds, or of checked finds; empty for the other formats.
    std::string_view header(bool checked) const;
    // The source of the records that follow: a page's address or a file's path.
    void setSource(std::string_view source);
    // The record of a find, a.b.c.d:port as printed, into line; checked adds a check's fields.
    void record(std::string& line, std::string_view find,
                const CheckedFields* checked = nullptr) const;

private:
    OutputFormat format_;
    std::string source_; // as the format writes it
};

// The text as a JSON string, quotes included; what is not UTF-8 reads as U+FFFD.
std::string jsonString(std::string_view text);
// The text as a CSV field (RFC 4180): in quotes, with quotes doubled, when it holds a comma, a
// quote, CR or LF.
std::string csvField(std::string_view text);

} // namespace quarrix
