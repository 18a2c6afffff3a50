#pragma once

#include "cli/CommandLine.h"
#include "cli/OutputBuffer.h"
#include "cli/RecordFormat.h"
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
    bool typed = false; // the sources may name their finds' protocol: a column for it
};

// Prints finds one a line in the chosen format, each find only once when unique (equal as
// printed text, across everything this writer prints). The csv header comes first.
class FindWriter final : public FindSink {
public:
    FindWriter(OutputBuffer& out, const FindOptions& options);

    // The source is read as UTF-8 for json.
    void setSource(std::string_view source) override;
    void setProtocol(std::string_view protocol) override { format_.setProtocol(protocol); }
    // False for a repeat, with unique.
    bool write(std::string_view find) override;

private:
    OutputBuffer& out_;
    RecordFormat format_;
    std::optional<UniqueFinds> seen_;
    std::string line_;
};

} // namespace quarrix
