#include "cli/FindWriter.h"

namespace quarrix {

FindWriter::FindWriter(OutputBuffer& out, const FindOptions& options)
    : out_(out), format_(options.format, {}, options.typed)
{
    if (options.unique)
        seen_.emplace();
    if (const std::string header = format_.header(false); !header.empty())
        out_.line(header.data(), header.size());
    setSource({});
}

void FindWriter::setSource(std::string_view source)
{
    format_.setSource(source);
}

bool FindWriter::write(std::string_view find)
{
    if (seen_ && !seen_->insert(findKey(find)))
        return false;
    format_.record(line_, find);
    out_.line(line_);
    return true;
}

} // namespace quarrix
