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
    if (!seen_.insert(std::uint64_t{address->ip} << 16 | address->port))
        return false;
    if (!localToo_ && address->isLocalOrReserved()) {
        ++localOnes_;
        return false;
    }
    addresses_.push_back(*address);
    sourceOf_.push_back(static_cast<std::uint32_t>(sources_.size() - 1));
    return true;
}

} // namespace quarrix
