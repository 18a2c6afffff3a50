#pragma once

#include "cli/CommandLine.h"
#include "pool/PoolEntries.h"

#include <cstdint>
#include <string>

namespace quarrix {

// The records of an export of the pool, one line an entry:
//   plain  the find (once, at its best entry)      1.2.3.4:80
//   url    protocol://[user:pass@]find           socks5://1.2.3.4:1080
//   csv    proxy,ip,port,protocol,first_seen,last_live,checks,uptime,median_ms,anonymity,
//          exit,country,asn,altered,sources (the sources separated by spaces)
//   json   {"proxy":...,"ip":...,"port":80,"protocol":...,"first_seen":...,"last_live":...,
//          "checks":3,"uptime":0.5,"median_ms":120,"anonymity":...,"exit":...,
//          "country":...,"asn":64500,"altered":false,"sources":[...]}
// Times are UTC, as 2026-12-17T14:00:00Z; uptime and median_ms are of the last ten checks;
// anonymity, exit, country, asn and altered those of the last live check, empty (null) when
// it was never live. A find with credentials is shown as user:pass@ip:port.
std::string poolHeader(OutputFormat format);
void poolRecord(std::string& line, OutputFormat format, const PoolEntry& entry);

// Seconds since the epoch as 2026-12-17T14:00:00Z.
std::string utcTime(std::int64_t seconds);

// The find as shown: its address, after its credentials when it has them.
std::string shownFind(const PoolEntry& entry);

} // namespace quarrix
