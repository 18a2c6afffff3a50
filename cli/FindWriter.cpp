#include "cli/FindWriter.h"

#include <QString>

#include <algorithm>
#include <cstdio>

namespace quarrix {

FindWriter::FindWriter(OutputBuffer& out, const FindOptions& options)
    : out_(out), format_(options.format)
{
    if (options.unique)
        seen_.emplace();
    if (format_ == OutputFormat::Csv) {
        static constexpr std::string_view kHeader = "proxy,ip,port,source";
        out_.line(kHeader.data(), kHeader.size());
    }
    setSource({});
}

void FindWriter::setSource(std::string_view source)
{
    if (format_ == OutputFormat::Csv)
        source_ = csvField(source);
    else if (format_ == OutputFormat::Json)
        source_ = jsonString(source);
}

bool FindWriter::write(std::string_view find)
{
    if (seen_ && !seen_->insert(findKey(find)))
        return false;
    const std::size_t colon = find.find(':');
    const std::string_view ip = find.substr(0, colon);
    const std::string_view port = find.substr(colon + 1);
    line_.clear();
    switch (format_) {
    case OutputFormat::Plain:
        line_ += find;
        break;
    case OutputFormat::Url:
        line_.append("http://").append(find);
        break;
    case OutputFormat::Csv:
        line_.append(find).append(",").append(ip).append(",").append(port).append(",");
        line_ += source_;
        break;
    case OutputFormat::Json: {
        // The port as a JSON number: no leading zeros.
        const std::size_t zeros = std::min(port.find_first_not_of('0'), port.size() - 1);
        line_.append(R"({"proxy":")").append(find).append(R"(","ip":")").append(ip);
        line_.append(R"(","port":)").append(port.substr(zeros)).append(R"(,"source":)");
        line_.append(source_).append("}");
        break;
    }
    }
    out_.line(line_.data(), line_.size());
    return true;
}

std::string jsonString(std::string_view text)
{
    const QByteArray utf8 =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string out = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1);
    return out + "\"";
}

} // namespace quarrix
