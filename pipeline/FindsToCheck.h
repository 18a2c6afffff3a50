#pragma once

#include "check/ProxyAddress.h"
#include "match/FindSink.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace quarrix {

// The distinct finds of a run, kept to be checked: in the order first found, each with where
// it was found. A find that is no address one can connect to (an octet over 255 or port 0, as
// classic matching finds them) is counted and passed over, and so is a loopback, private or
// reserved address unless those are asked for.
class FindsToCheck final : public FindSink {
public:
    explicit FindsToCheck(bool localToo = false) : localToo_(localToo) {}

    void setSource(std::string_view source) override;
    bool write(std::string_view find) override;

    const std::vector<ProxyAddress>& addresses() const { return addresses_; }
    const std::string& sourceOf(std::size_t find) const { return sources_[sourceOf_[find]]; }
    int notAddresses() const { return notAddresses_; }
    // Distinct loopback, private and reserved addresses passed over.
    int localOnes() const { return localOnes_; }

private:
    std::vector<ProxyAddress> addresses_;
    std::vector<std::uint32_t> sourceOf_;
    std::vector<std::string> sources_{std::string()};
    std::unordered_set<std::uint64_t> seen_;
    int notAddresses_ = 0;
    bool localToo_;
    int localOnes_ = 0;
};

// Reads a list of ip:port lines (a file, or "-" for standard input) into finds, its name as
// given as their source. Blank lines and lines starting with # are skipped; any other line
// that is no ip:port is named on err and passed over. Returns 0, or 2 when the list cannot be
// read (named on err).
int readCheckList(const std::string& path, FindsToCheck& finds, std::FILE* err);

} // namespace quarrix
