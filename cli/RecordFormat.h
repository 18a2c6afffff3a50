#pragma once

#include "check/ProxyAddress.h"
#include "check/ProxyChecker.h"
#include "cli/CommandLine.h"
#include "geo/GeoDatabases.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// What a check adds to a find's record.
struct CheckedFields {
    std::string_view protocol;
    std::string_view anonymity;
    std::int64_t milliseconds = 0;
    std::string_view exit;
    bool altered = false;          // a column with CheckedColumns::altered
    const GeoFacts* geo = nullptr; // columns with CheckedColumns::geo
};

// What a check adds to the record of one of its attempts; geo outlives the fields.
CheckedFields checkedFieldsOf(const CheckAttempt& attempt, const GeoFacts* geo);

// The columns of checked finds beyond those every check has.
struct CheckedColumns {
    bool altered = false; // the judge's page was fetched
    bool geo = false;     // country, asn and org: databases were given
};

// The records of the output formats, one line each, for finds and for checked finds alike:
//   plain  the find                              1.2.3.4:80
//   url    the protocol (for a find, its source's;  http://1.2.3.4:80
//          http when it names none), then
//   csv    proxy,ip,port,source[,protocol,anonymity,ms,exit[,altered][,country,asn,org]],
//          quoted as RFC 4180 says
//   json   {"proxy":...,"ip":...,"port":80,"source":...[,"protocol":...,"anonymity":...,"ms":7,
//          "exit":...[,"altered":false][,"country":...,"asn":64500,"org":...]]}
// The finds of typed sources (a sources file) have a protocol column too, their source's (empty,
// or null, when it names none).
// A find with credentials shows them as its line gave them, and in a URL as its user part.
class RecordFormat {
public:
    explicit RecordFormat(OutputFormat format, CheckedColumns columns = {}, bool typed = false)
        : format_(format), columns_(columns), typed_(typed)
    {
    }

    OutputFormat format() const { return format_; }
    // The csv header of finds, or of checked finds; empty for the other formats.
    std::string header(bool checked) const;
    // The source of the records that follow: a page's address or a file's path.
    void setSource(std::string_view source);
    // The protocol the source names for its finds, or empty.
    void setProtocol(std::string_view protocol) { protocol_ = protocol; }
    // The record of a find, a.b.c.d:port as printed, into line; checked adds a check's fields.
    void record(std::string& line, std::string_view find,
                const CheckedFields* checked = nullptr) const;
    // The same for a find shown otherwise than as its address (with its credentials).
    void record(std::string& line, std::string_view shown, std::string_view address,
                const ProxyCredentials* login, const CheckedFields* checked) const;

private:
    OutputFormat format_;
    CheckedColumns columns_;
    bool typed_;
    std::string source_; // as the format writes it
    std::string protocol_;
};

// A user name or password as the user part of a URL writes it (RFC 3986).
std::string urlUserPart(std::string_view text);
// The text as a JSON string, quotes included; what is not UTF-8 reads as U+FFFD.
std::string jsonString(std::string_view text);
// The text as a CSV field (RFC 4180): in quotes, with quotes doubled, when it holds a comma, a
// quote, CR or LF.
std::string csvField(std::string_view text);

} // namespace quarrix
