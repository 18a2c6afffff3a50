#include "serve/StatusAnswers.h"

#include "serve/StatusPage.h"

#include <cctype>
#include <optional>

namespace quarrix {

namespace {

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// A text, or null when empty.
void appendKnown(std::string& out, std::string_view text)
{
    if (text.empty())
        out += "null";
    else
        appendJsonString(out, text);
}

void appendUpstream(std::string& out, const Upstream& u, const UpstreamHealth* health = nullptr)
{
    out += "{\"proxy\":";
    appendJsonString(out, u.address.toString());
    out += ",\"protocol\":";
    appendJsonString(out, protocolName(u.protocol));
    out += ",\"country\":";
    appendKnown(out, u.country);
    out += ",\"anonymity\":";
    appendKnown(out, u.anonymity);
    out += ",\"ms\":" + std::to_string(u.milliseconds);
    if (health) {
        out += std::string(",\"state\":\"") + (health->benched ? "benched" : "serving") + '"';
        out += ",\"opened\":" + std::to_string(health->opened);
        out += ",\"failed\":" + std::to_string(health->failed);
    }
    out += '}';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string decoded(std::string_view in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%' && i + 2 < in.size() && hexDigit(in[i + 1]) >= 0 &&
                   hexDigit(in[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(in[i + 1]) * 16 + hexDigit(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

struct Wanted {
    std::optional<Protocol> protocol;
    std::string country;
};

ApiAnswer error(int status, const std::string& reason)
{
    std::string body = "{\"error\":";
    appendJsonString(body, reason);
    return {status, "application/json", body + "}\n"};
}

// The filters of a query; an error answer when one is not understood.
std::optional<ApiAnswer> readFilters(std::string_view query, Wanted& wanted)
{
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string name = decoded(pair.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));
        if (name == "protocol") {
            wanted.protocol = protocolNamed(value);
            if (!wanted.protocol)
                return error(400, "not a protocol: " + value + " (http, https, socks4, socks5)");
        } else if (name == "country") {
            if (value.size() != 2 || !std::isalpha(static_cast<unsigned char>(value[0])) ||
                !std::isalpha(static_cast<unsigned char>(value[1])))
                return error(400, "not a country code: " + value);
            for (const char c : value)
                wanted.country += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (!name.empty()) {
            return error(400, "not a filter: " + name + " (protocol, country)");
        }
    }
    return std::nullopt;
}

// The serving upstreams wanted, the first as the rotation chooses.
std::vector<std::size_t> wantedOnes(UpstreamTable& table, const Wanted& wanted)
{
    std::vector<std::size_t> out;
    for (const std::size_t i : table.pick(table.size(), {}, wanted.country))
        if (!wanted.protocol || table.at(i).protocol == *wanted.protocol)
            out.push_back(i);
    return out;
}

std::string statusJson(const UpstreamTable& table, const ServeCounters& c)
{
    const std::size_t serving = table.serving();
    std::string out = "{\"upstreams\":{\"total\":" + std::to_string(table.size()) +
                      ",\"live\":" + std::to_string(serving) +
                      ",\"benched\":" + std::to_string(table.size() - serving) + "}";
    out += ",\"clients\":" + std::to_string(c.open.load());
    out += ",\"connections\":" + std::to_string(c.connections.load());
    out += ",\"requests\":" + std::to_string(c.served.load());
    out += ",\"failures\":" + std::to_string(c.failures.load());
    out += ",\"failovers\":" + std::to_string(c.failovers.load());
    out += ",\"bytes_up\":" + std::to_string(c.bytesUp.load());
    out += ",\"bytes_down\":" + std::to_string(c.bytesDown.load());
    out += ",\"latency_ms\":{\"bounds\":[";
    for (std::size_t i = 0; i < ServeCounters::kLatencyBounds.size(); ++i)
        out += (i ? "," : "") + std::to_string(ServeCounters::kLatencyBounds[i]);
    out += "],\"counts\":[";
    for (std::size_t i = 0; i < c.latency.size(); ++i)
        out += (i ? "," : "") + std::to_string(c.latency[i].load());
    return out + "]}}\n";
}

} // namespace

ApiAnswer answerStatus(std::string_view target, UpstreamTable& table, const ServeCounters& counters)
{
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (path == "/")
        return {200, "text/html; charset=utf-8", std::string(kStatusPage)};
    if (path == "/status")
        return {200, "application/json", statusJson(table, counters)};
    if (path == "/upstreams") {
        const std::vector<UpstreamHealth> health = table.health();
        std::string body = "[";
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (i)
                body += ',';
            appendUpstream(body, table.at(i), &health[i]);
        }
        return {200, "application/json", body + "]\n"};
    }
    if (path != "/get" && path != "/all" && path != "/count")
        return error(404, "no such page: " + std::string(path) +
                              " (/get, /all, /count, /status, /upstreams, /)");
    Wanted wanted;
    if (const std::optional<ApiAnswer> bad = readFilters(query, wanted))
        return *bad;
    const std::vector<std::size_t> ones = wantedOnes(table, wanted);
    if (path == "/count") {
        const std::size_t serving = table.serving();
        return {200, "application/json",
                "{\"count\":" + std::to_string(ones.size()) +
                    ",\"benched\":" + std::to_string(table.size() - serving) +
                    ",\"total\":" + std::to_string(table.size()) + "}\n"};
    }
    if (path == "/get") {
        if (ones.empty())
            return error(404, "no live upstream of those asked for");
        std::string body;
        appendUpstream(body, table.at(ones.front()));
        return {200, "application/json", body + "\n"};
    }
    std::string body = "[";
    for (std::size_t k = 0; k < ones.size(); ++k) {
        if (k)
            body += ',';
        appendUpstream(body, table.at(ones[k]));
    }
    return {200, "application/json", body + "]\n"};
}

} // namespace quarrix
