#include "check/ClientCaps.h"

#include <algorithm>

namespace quarrix {

namespace {

// A burst: this many connections at once, of which three quarters have gone.
constexpr int kBurst = 64;

} // namespace

std::unique_ptr<ClientCaps::Place> ClientCaps::admit(std::uint32_t address,
                                                     std::function<void()> evict)
{
    if (const auto mine = fromAddress_.find(address);
        mine != fromAddress_.end() && mine->second >= perAddress_)
        return nullptr;
    if (held_ >= maxInAll_) {
        if (idle_.empty())
            return nullptr;
        Place& oldest = *idle_.front();
        release(oldest);
        if (oldest.evict_)
            oldest.evict_();
    }
    ++fromAddress_[address];
    ++held_;
    peak_ = std::max(peak_, held_);
    return std::unique_ptr<Place>(new Place(*this, address, std::move(evict)));
}

bool ClientCaps::burstOver()
{
    if (peak_ < kBurst || held_ > peak_ / 4)
        return false;
    peak_ = held_;
    return true;
}

void ClientCaps::release(Place& place)
{
    if (!place.held_)
        return;
    place.busy();
    place.held_ = false;
    --held_;
    const auto mine = fromAddress_.find(place.address_);
    if (--mine->second == 0)
        fromAddress_.erase(mine);
}

ClientCaps::Place::~Place()
{
    caps_.release(*this);
}

void ClientCaps::Place::idle()
{
    if (!idle_ && held_)
        idleAt_ = caps_.idle_.insert(caps_.idle_.end(), this);
    idle_ = idle_ || held_;
}

void ClientCaps::Place::busy()
{
    if (idle_)
        caps_.idle_.erase(idleAt_);
    idle_ = false;
}

} // namespace quarrix
