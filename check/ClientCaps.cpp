#include "check/ClientCaps.h"

#include <algorithm>

namespace quarrix {

namespace {

// A burst: this many connections at once, of which three quarters have gone.
constexpr int kBurst = 64;

} // namespace

ClientCaps::ClientCaps(int maxInAll, int perAddress)
    : maxInAll_(maxInAll), perAddress_(std::max(1, std::min(perAddress, maxInAll - maxInAll / 4)))
{
}

std::unique_ptr<ClientCaps::Place> ClientCaps::admit(std::uint32_t address,
                                                     std::function<void()> evict)
{
    if (const auto mine = fromAddress_.find(address);
        mine != fromAddress_.end() && mine->second.held >= perAddress_) {
        // Its own idle longest makes room; that frees a place in all too.
        if (!evictFirst(mine->second.idle))
            return nullptr;
    } else if (held_ >= maxInAll_ && !evictFirst(idle_)) {
        return nullptr;
    }
    Address& from = fromAddress_[address];
    ++from.held;
    ++held_;
    peak_ = std::max(peak_, held_);
    return std::unique_ptr<Place>(new Place(*this, address, from, std::move(evict)));
}

bool ClientCaps::evictFirst(const std::list<Place*>& idle)
{
    if (idle.empty())
        return false;
    Place& oldest = *idle.front();
    release(oldest);
    if (oldest.evict_)
        oldest.evict_();
    return true;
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
    if (--place.from_.held == 0)
        fromAddress_.erase(place.address_);
}

ClientCaps::Place::~Place()
{
    caps_.release(*this);
}

void ClientCaps::Place::idle(bool asked)
{
    if (idle_ || !held_)
        return;
    idleAt_ = caps_.idle_.insert(caps_.idle_.end(), this);
    if (asked)
        ownIdleAt_ = from_.idle.insert(from_.idle.end(), this);
    ownIdle_ = asked;
    idle_ = true;
}

void ClientCaps::Place::busy()
{
    if (!idle_)
        return;
    caps_.idle_.erase(idleAt_);
    if (ownIdle_)
        from_.idle.erase(ownIdleAt_);
    idle_ = false;
    ownIdle_ = false;
}

} // namespace quarrix
