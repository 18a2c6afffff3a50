#pragma once

#include "check/ProxyAddress.h"
#include "check/ProxyChecker.h"
#include "match/FindSink.h"
#include "match/UniqueFinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarrix {

// The distinct finds of a run, kept to be checked: in the order first found, each with where
// it was found. A find that is no address one can connect to (an octet over 255 or port 0, as
// classic matching finds them) is counted and passed over, and so is a loopback, private or
// reserved address unless those are asked for. Two finds are the same when they name the same
// address and port, however they are written.
class FindsToCheck final : public FindSink {
public:
    explicit FindsToCheck(bool localToo = false) : localToo_(localToo) {}

    void setSource(std::string_view source) override;
    // The finds that follow are said to speak protocol (a word protocolNamed knows), or nothing.
    void setProtocol(std::string_view protocol) override { protocol_ = protocolNamed(protocol); }
    // True when the find was kept: an address, new, and not one passed over.
    bool write(std::string_view find) override;
    // A line of a list of finds: an ip:port, or one with credentials (parseProxyLine), kept as
    // write keeps a find. A find given twice keeps its first line.
    bool writeLine(std::string_view line);
    // A find known already (of a pool), kept as write keeps a find; its credentials shown as
    // user:pass@ip:port.
    bool add(const ProxyAddress& address, const ProxyCredentials* login);

    const std::vector<ProxyAddress>& addresses() const { return addresses_; }
    const std::string& sourceOf(std::size_t find) const { return sources_[sourceOf_[find]]; }
    int notAddresses() const { return notAddresses_; }
    const CredentialsByFind& credentials() const { return credentials_; }
    // The find as the output shows it: its line as given when it came with credentials (the
    // user needs them), a.b.c.d:port otherwise.
    std::string shown(std::size_t find) const;
    // Distinct loopback, private and reserved addresses passed over.
    int localOnes() const { return localOnes_; }
    // The protocols the sources of a find said it speaks (http, https, socks4, socks5 in that
    // order); none when no source said.
    std::vector<Protocol> saidProtocols(std::size_t find) const;
    bool anySaid() const { return !said_.empty(); }

private:
    bool keep(const ProxyAddress& address);

    std::vector<ProxyAddress> addresses_;
    std::vector<std::uint32_t> sourceOf_;
    std::vector<std::string> sources_{std::string()};
    UniqueFinds seen_; // by address and port, 48 bits
    CredentialsByFind credentials_;
    std::unordered_map<std::size_t, std::string> lines_; // of the finds with credentials
    int notAddresses_ = 0;
    bool localToo_;
    int localOnes_ = 0;
    std::optional<Protocol> protocol_;                     // of the source now
    std::unordered_map<std::uint64_t, std::uint8_t> said_; // by address key, a bit a protocol
};

} // namespace quarrix
