#pragma once

#include <cstdint>
#include <unordered_set>

namespace quarrix {

class SqliteDatabase;

// The finds a pool holds, each by its address and port (ProxyAddress::key).
std::unordered_set<std::uint64_t> readKnownFinds(SqliteDatabase& db);

} // namespace quarrix
