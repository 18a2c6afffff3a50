#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrix {

// How much of a requester a proxy passes on to the server it asks.
enum class Anonymity {
    Transparent, // the requester's own address, in a forwarding header
    Anonymous,   // a proxy header, without the requester's address
    Elite,       // neither
};

const char* anonymityName(Anonymity anonymity);

// What a judge's answer says of the request it got. Judges echo the request's headers as
// "Name: value" lines or as "HTTP_NAME = value" lines, and the requester's address as
// "REMOTE_ADDR = a.b.c.d"; both forms are read, with any HTML tags around them.
class JudgeEcho {
public:
    struct Field {
        std::string name; // lower case, "_" as "-", without the "HTTP_" of the second form
        std::string value;
        // "NAME = value" without "HTTP_": a line of the judge's own, not a header it echoes.
        bool own = false;
    };

    explicit JudgeEcho(std::string_view body);

    const std::vector<Field>& fields() const { return fields_; }
    // The requester's address as the judge saw it, from its last line of the judge's own (no
    // header can pass for it); none when the echo does not say.
    std::optional<std::string> remoteAddress() const;
    // The value of the judge's own line of that name (lower case, "-"), the last one.
    std::optional<std::string> ownField(std::string_view name) const;
    // The names of the judge's own lines, each once.
    std::vector<std::string> ownNames() const;
    // Anonymity of a proxy whose request this echo shows, for a requester whose own address
    // is ownAddress.
    Anonymity anonymity(std::string_view ownAddress) const;

private:
    std::vector<Field> fields_;
};

// Whether text holds address as a whole address: no digit or dot right before it, and no
// digit, nor a dot and a digit, right after it (127.0.0.1 is not in 127.0.0.12).
bool holdsAddress(std::string_view text, std::string_view address);

} // namespace quarrix
