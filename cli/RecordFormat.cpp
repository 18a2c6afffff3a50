#include "cli/RecordFormat.h"

#include <QString>

#include <algorithm>
#include <cstdio>

namespace quarrix {

std::string_view RecordFormat::header(bool checked) const
{
    if (format_ != OutputFormat::Csv)
        return {};
    return checked ? "proxy,ip,port,source,protocol,anonymity,ms" : "proxy,ip,port,source";
}

void RecordFormat::setSource(std::string_view source)
{
    if (format_ == OutputFormat::Csv)
        source_ = csvField(source);
    else if (format_ == OutputFormat::Json)
        source_ = jsonString(source);
}

void RecordFormat::record(std::string& line, std::string_view find,
                          const CheckedFields* checked) const
{
    const std::size_t colon = find.find(':');
    const std::string_view ip = find.substr(0, colon);
    const std::string_view port = find.substr(colon + 1);
    line.clear();
    switch (format_) {
    case OutputFormat::Plain:
        line += find;
        break;
    case OutputFormat::Url:
        line.append(checked ? checked->protocol : "http").append("://").append(find);
        break;
    case OutputFormat::Csv:
        line.append(find).append(",").append(ip).append(",").append(port).append(",");
        line += source_;
        if (checked) {
            line.append(",").append(checked->protocol).append(",").append(checked->anonymity);
            line.append(",").append(std::to_string(checked->milliseconds));
        }
        break;
    case OutputFormat::Json: {
        // The port as a JSON number: no leading zeros.
        const std::size_t zeros = std::min(port.find_first_not_of('0'), port.size() - 1);
        line.append(R"({"proxy":")").append(find).append(R"(","ip":")").append(ip);
        line.append(R"(","port":)").append(port.substr(zeros)).append(R"(,"source":)");
        line += source_;
        if (checked) {
            line.append(R"(,"protocol":")").append(checked->protocol);
            line.append(R"(","anonymity":")").append(checked->anonymity);
            line.append(R"(","ms":)").append(std::to_string(checked->milliseconds));
        }
        line += '}';
        break;
    }
    }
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
