#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

// What the databases know of one IPv4 address; empty fields when none says.
struct GeoFacts {
    std::string country; // ISO 3166-1 alpha-2, "DE"
    std::optional<std::uint32_t> asn;
    std::string org; // the ASN's organisation

    bool operator==(const GeoFacts&) const = default;
};

// MaxMind-format databases (country, city or ASN), mapped from their files and asked in the
// order they were opened.
class GeoDatabases {
public:
    GeoDatabases();
    GeoDatabases(GeoDatabases&& other) noexcept;
    GeoDatabases& operator=(GeoDatabases&& other) noexcept;
    GeoDatabases(const GeoDatabases&) = delete;
    GeoDatabases& operator=(const GeoDatabases&) = delete;
    ~GeoDatabases();

    // Opens one more database. Throws Failure(path, reason): libmaxminddb's reason, or "not a
    // country, city or ASN database" when its type says it holds none of them.
    void open(const std::string& path);
    bool empty() const;

    // Looks up a.b.c.d, given as (a<<24)|(b<<16)|(c<<8)|d, in every database; the first that
    // knows the country gives it, and the first that knows the ASN gives it with its
    // organisation, so that the two never come from different databases. Safe to call from
    // several threads at once. Throws Failure(path, reason) when a database proves damaged.
    GeoFacts lookup(std::uint32_t ipv4) const;

private:
    struct Database;
    std::vector<std::unique_ptr<Database>> databases_;
};

} // namespace quarrix
