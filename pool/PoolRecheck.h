#pragma once

#include "check/Protocol.h"
#include "check/ProxyAddress.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

class SqliteDatabase;

// Forgets on evidence alone: removes the entries dead at their last check whose checks failed
// for window seconds or longer (the last check that long after the last live one or, when never
// live, after the first), unless a source showed their find within window of now; with them
// their checks and uses, and their finds left without an entry. An entry live at its last
// check stays however old it is, and so does a find never checked. Returns the entries
// removed. Throws Failure.
std::int64_t forgetStale(SqliteDatabase& db, std::int64_t window, std::int64_t now);

// A check a re-check makes: an entry again, or a find never checked (no protocol yet).
struct PoolDue {
    ProxyAddress address;
    std::optional<ProxyCredentials> login;
    std::optional<Protocol> protocol;
    std::string source; // with withSources, the last to show the find; empty when none did
};

// Hands each check to each, the most due first, until each returns false: finds never checked
// first (the oldest first), then the entries whose last check was live, then the dead ones,
// each by the age of its last check, the oldest first. Entries only of the protocols given
// (empty: any). Throws Failure.
void dueChecks(SqliteDatabase& db, const std::vector<Protocol>& protocols, bool withSources,
               const std::function<bool(const PoolDue&)>& each);

} // namespace quarrix
