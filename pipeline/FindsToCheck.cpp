#include "pipeline/FindsToCheck.h"

namespace quarrix {

void FindsToCheck::setSource(std::string_view source)
{
    if (sources_.back() != source)
        sources_.emplace_back(source);
}

bool FindsToCheck::write(std::string_view find)
{
    const std::optional<ProxyAddress> address = parseProxyAddress(find);
    if (!address) {
        ++notAddresses_;
        return false;
    }
    // Every source's word counts, the repeats' too.
    if (protocol_)
        said_[address->key()] |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(*protocol_));
    return keep(*address);
}

bool FindsToCheck::writeLine(std::string_view line)
{
    std::optional<ProxyLine> parsed = parseProxyLine(line);
    if (!parsed) {
        ++notAddresses_;
        return false;
    }
    if (!keep(parsed->address))
        return false;
    if (parsed->credentials) {
        credentials_.emplace(addresses_.size() - 1, std::move(*parsed->credentials));
        lines_.emplace(addresses_.size() - 1, std::string(line));
    }
    return true;
}

bool FindsToCheck::add(const ProxyAddress& address, const ProxyCredentials* login)
{
    if (!keep(address))
        return false;
    const std::size_t find = addresses_.size() - 1;
    if (login) {
        credentials_.emplace(find, *login);
        lines_.emplace(find, login->user + ':' + login->password + '@' + address.toString());
    }
    return true;
}

bool FindsToCheck::keep(const ProxyAddress& address)
{
    if (!seen_.insert(address.key()))
        return false;
    if (!localToo_ && address.isLocalOrReserved()) {
        ++localOnes_;
        return false;
    }
    addresses_.push_back(address);
    sourceOf_.push_back(static_cast<std::uint32_t>(sources_.size() - 1));
    return true;
}

std::vector<Protocol> FindsToCheck::saidProtocols(std::size_t find) const
{
    std::vector<Protocol> protocols;
    const auto at = said_.find(addresses_[find].key());
    if (at == said_.end())
        return protocols;
    for (const Protocol p : {Protocol::Http, Protocol::Https, Protocol::Socks4, Protocol::Socks5})
        if (at->second & (1U << static_cast<unsigned>(p)))
            protocols.push_back(p);
    return protocols;
}

std::string FindsToCheck::shown(std::size_t find) const
{
    if (const auto line = lines_.find(find); line != lines_.end())
        return line->second;
    return addresses_[find].toString();
}

} // namespace quarrix
