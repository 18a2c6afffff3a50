#include "cli/SourceYield.h"

#include "check/ProxyAddress.h"

namespace quarrix {

void SourceYield::setSource(std::string_view source)
{
    seen_.clear();
    fresh_ = 0;
    if (next_)
        next_->setSource(source);
}

void SourceYield::setProtocol(std::string_view protocol)
{
    if (next_)
        next_->setProtocol(protocol);
}

bool SourceYield::write(std::string_view find)
{
    if (const std::optional<ProxyAddress> address = parseProxyAddress(find))
        if (seen_.insert(address->key()).second && known_ && !known_->contains(address->key()))
            ++fresh_;
    return next_ ? next_->write(find) : true;
}

void SourceYield::flush()
{
    if (next_)
        next_->flush();
}

SourceTally SourceYield::none() const
{
    SourceTally tally;
    if (known_)
        tally.fresh = 0;
    return tally;
}

SourceTally SourceYield::take()
{
    SourceTally tally;
    tally.distinct = static_cast<int>(seen_.size());
    if (known_)
        tally.fresh = fresh_;
    if (keepKeys_)
        tally.keys.assign(seen_.begin(), seen_.end());
    seen_.clear();
    fresh_ = 0;
    return tally;
}

} // namespace quarrix
