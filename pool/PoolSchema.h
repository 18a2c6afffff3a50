#pragma once

#include <cstdint>
#include <string_view>

namespace quarrix {

class SqliteDatabase;

// The pool's file: its mark, its version, its tables and the statements that write them, in
// one place. A row of entries is a (find, protocol) pair; checks holds every outcome of it.
inline constexpr std::int64_t kPoolApplicationId = 0x51525850; // "QRXP"
// Version 2 keeps each entry's summary (its checks, the last ten, its last live facts) beside
// it, so that reading the pool never walks every check. Version 3 keeps the use a rotating
// proxy made of each entry (uses) apart from its checks.
inline constexpr std::int64_t kPoolSchemaVersion = 3;

// Makes the tables in a new, empty file (when mayMake; else it is refused); in a file of ours of
// an older version, upgrades it; refuses one of a newer version, or of another program. Throws
// Failure(path, reason); nothing is written to a file that is refused.
void preparePoolSchema(SqliteDatabase& db, bool mayMake);

namespace poolsql {

inline constexpr std::string_view kAddSource =
    "INSERT INTO sources(address) VALUES (?1) ON CONFLICT(address) DO NOTHING";
inline constexpr std::string_view kSourceId = "SELECT id FROM sources WHERE address = ?1";
inline constexpr std::string_view kAddFind =
    "INSERT INTO finds(ip, port, user, password, first_seen) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(ip, port) DO UPDATE SET user = coalesce(excluded.user, user), "
    "password = coalesce(excluded.password, password)";
inline constexpr std::string_view kFindId = "SELECT id FROM finds WHERE ip = ?1 AND port = ?2";
inline constexpr std::string_view kSighting =
    "INSERT INTO sightings(find, source, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
    "ON CONFLICT(find, source) DO UPDATE SET last_seen = max(last_seen, excluded.last_seen)";
inline constexpr std::string_view kAddEntry =
    "INSERT INTO entries(find, protocol, first_seen) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(find, protocol) DO NOTHING";
inline constexpr std::string_view kEntryId =
    "SELECT id FROM entries WHERE find = ?1 AND protocol = ?2";
inline constexpr std::string_view kAddCheck =
    "INSERT INTO checks(entry, at, live, reason, ms, anonymity, exit, country, asn, altered) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// ?4 is the check's item of recent (RecentChecks.h): the newest first, ten at most. A live
// check's facts (?5 to ?9) replace the last live ones, but for the country and the ASN it
// has none of (no database gave them): those known stay.
inline constexpr std::string_view kEntryChecked =
    "UPDATE entries SET last_checked = max(coalesce(last_checked, 0), ?2), "
    "last_live = CASE WHEN ?3 THEN max(coalesce(last_live, 0), ?2) ELSE last_live END, "
    "checks = checks + 1, recent = substr(?4 || recent, 1, 80), "
    "anonymity = CASE WHEN ?3 THEN ?5 ELSE anonymity END, "
    "exit = CASE WHEN ?3 THEN ?6 ELSE exit END, "
    "country = CASE WHEN ?3 THEN coalesce(?7, country) ELSE country END, "
    "asn = CASE WHEN ?3 THEN coalesce(?8, asn) ELSE asn END, "
    "altered = CASE WHEN ?3 THEN ?9 ELSE altered END "
    "WHERE id = ?1";
// A use of the entry of (?1 ip, ?2 port, ?3 protocol) at ?5, failed when ?4 is 1; none when
// the entry is not there (forgotten meanwhile): a use is no reason to keep one.
inline constexpr std::string_view kUsed =
    "INSERT INTO uses(entry, uses, failures, last_use) SELECT e.id, 1, ?4, ?5 FROM entries e "
    "JOIN finds f ON f.id = e.find WHERE f.ip = ?1 AND f.port = ?2 AND e.protocol = ?3 "
    "ON CONFLICT(entry) DO UPDATE SET uses = uses + 1, failures = failures + excluded.failures, "
    "last_use = max(last_use, excluded.last_use)";

} // namespace poolsql

} // namespace quarrix
