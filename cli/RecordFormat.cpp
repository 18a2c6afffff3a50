#include "cli/RecordFormat.h"

#include <QString>

#include <algorithm>
#include <cstdio>

namespace quarrix {

CheckedFields checkedFieldsOf(const CheckAttempt& a, const GeoFacts* geo)
{
    return {protocolName(a.protocol),
            anonymityName(a.anonymity),
            a.milliseconds,
            a.exit,
            a.altered,
            geo};
}

std::string RecordFormat::header(bool checked) const
{
    if (format_ != OutputFormat::Csv)
        return {};
    if (!checked)
        return typed_ ? "proxy,ip,port,source,protocol" : "proxy,ip,port,source";
    std::string header = "proxy,ip,port,source,protocol,anonymity,ms,exit";
    if (columns_.altered)
        header += ",altered";
    if (columns_.geo)
        header += ",country,asn,org";
    return header;
}

std::string urlUserPart(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        }
    }
    return out;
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
    record(line, find, find, nullptr, checked);
}

void RecordFormat::record(std::string& line, std::string_view shown, std::string_view address,
                          const ProxyCredentials* login, const CheckedFields* checked) const
{
    const std::size_t colon = address.find(':');
    const std::string_view ip = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    const GeoFacts none;
    const GeoFacts& geo = checked && checked->geo ? *checked->geo : none;
    line.clear();
    switch (format_) {
    case OutputFormat::Plain:
        line += shown;
        break;
    case OutputFormat::Url:
        if (checked)
            line.append(checked->protocol);
        else
            line.append(protocol_.empty() ? std::string_view("http") : protocol_);
        line.append("://");
        if (login)
            line.append(urlUserPart(login->user))
                .append(":")
                .append(urlUserPart(login->password)) += '@';
        line.append(address);
        break;
    case OutputFormat::Csv:
        line.append(login ? csvField(shown) : std::string(shown)).append(",");
        line.append(ip).append(",").append(port).append(",");
        line += source_;
        if (typed_ && !checked)
            line.append(",").append(protocol_);
        if (checked) {
            line.append(",").append(checked->protocol).append(",").append(checked->anonymity);
            line.append(",").append(std::to_string(checked->milliseconds));
            line.append(",").append(csvField(checked->exit));
            if (columns_.altered)
                line.append(checked->altered ? ",yes" : ",no");
            if (columns_.geo) {
                line.append(",").append(csvField(geo.country)).append(",");
                if (geo.asn)
                    line += std::to_string(*geo.asn);
                line.append(",").append(csvField(geo.org));
            }
        }
        break;
    case OutputFormat::Json: {
        // The port as a JSON number: no leading zeros.
        const std::size_t zeros = std::min(port.find_first_not_of('0'), port.size() - 1);
        line.append(R"({"proxy":)")
            .append(login ? jsonString(shown) : '"' + std::string(shown) + '"');
        line.append(R"(,"ip":")").append(ip);
        line.append(R"(","port":)").append(port.substr(zeros)).append(R"(,"source":)");
        line += source_;
        if (typed_ && !checked)
            line.append(R"(,"protocol":)")
                .append(protocol_.empty() ? "null" : '"' + protocol_ + '"');
        if (checked) {
            line.append(R"(,"protocol":")").append(checked->protocol);
            line.append(R"(","anonymity":")").append(checked->anonymity);
            line.append(R"(","ms":)").append(std::to_string(checked->milliseconds));
            line.append(R"(,"exit":)").append(jsonString(checked->exit));
            if (columns_.altered)
                line.append(checked->altered ? R"(,"altered":true)" : R"(,"altered":false)");
            if (columns_.geo) {
                const auto orNull = [](const std::string& text) {
                    return text.empty() ? std::string("null") : jsonString(text);
                };
                line.append(R"(,"country":)").append(orNull(geo.country));
                line.append(R"(,"asn":)").append(geo.asn ? std::to_string(*geo.asn) : "null");
                line.append(R"(,"org":)").append(orNull(geo.org));
            }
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
