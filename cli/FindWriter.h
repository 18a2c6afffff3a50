#pragma once

#include "cli/CommandLine.h"
#include "cli/OutputBuffer.h"
#include "match/FindSink.h"
#include "match/UniqueFinds.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// What the command line asks of the finds: how they are matched and printed.
struct FindOptions {
    MatchMode match = MatchMode::Classic;
    bool unique = false;
    OutputFormat format = OutputFormat::Plain;
};

inline FindOptions findOptions(const CommandLine& line)
{
    return {line.match, line.unique, line.format};
}

// Prints finds one a line in the chosen format, each find only once when unique (equal as
// printed text, across everything this writer prints). The csv header comes first.
class FindWriter final : public FindSink {
public:
    FindWriter(OutputBuffer& out, const FindOptions& options);

    // The source is read as UTF-8 for json.
    void setSource(std::string_view source) override;
    bool write(std::string_view find) override;

private:
    OutputBuffer& out_;
    OutputFormat format_;
    std::optional<UniqueFinds> seen_;
    std::string source_; // as the format writes it
    std::string line_;
};

// The text as a JSON string, quotes included; what is not UTF-8 reads as U+FFFD.
std::string jsonString(std::string_view text);
// The text as a CSV field (RFC 4180): in quotes, with quotes doubled, when it holds a comma, a
// quote, CR or LF.
std::string csvField(std::string_view text);

} // namespace quarrix
