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
    const auto mine = fromAddress_.find(address);
    if (mine != fromAddress_.end() && mine->second.held >= perAddress_) {
        // Its own idle longest makes room; that frees a place in all too.
        if (!evictFirst(mine->second.idle))
            return nullptr;
    } else if (held_ >= maxInAll_ && !evictFirst(idle_) &&
               !evictFairly(mine == fromAddress_.end() ? 0 : mine->second.held)) {
        return nullptr;
    }
    Address& from = fromAddress_[address];
    ++from.held;
    ++held_;
    peak_ = std::max(peak_, held_);
    return std::unique_ptr<Place>(new Place(*this, address, from, std::move(evict)));
}

bool ClientCaps::evictFairly(int heldByNewcomer)
{
    // Only from an address that would still hold no fewer than the newcomer's, so that two
    // addresses never trade a place back and forth. A scan of the addresses: only when every
    // place is taken, and there are no more addresses than places.
    const Address* biggest = nullptr;
    for (const auto& [address, from] : fromAddress_)
        if (!from.waiting.empty() && from.held > heldByNewcomer + 1 &&
            (!biggest || from.held > biggest->held))
            biggest = &from;
    return biggest && evictFirst(biggest->waiting);
}

bool ClientCaps::evictFirst(const std::list<Place*>& places)
{
    if (places.empty())
        return false;
    Place& oldest = *places.front();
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
    if (!held_ || (asked && ownIdle_) || (!asked && inIdle_))
        return;
    busy();
    idleAt_ = caps_.idle_.insert(caps_.idle_.end(), this);
    inIdle_ = true;
    if (asked) {
        ownIdleAt_ = from_.idle.insert(from_.idle.end(), this);
        ownIdle_ = true;
    } else {
        waitingAt_ = from_.waiting.insert(from_.waiting.end(), this);
        waiting_ = true;
    }
}

void ClientCaps::Place::heading()
{
    if (!held_)
        return;
    // One that never asked keeps its place in the wait, now that its bytes have come.
    const bool wasWaiting = waiting_;
    if (inIdle_) {
        caps_.idle_.erase(idleAt_);
        inIdle_ = false;
    }
    if (ownIdle_) {
        from_.idle.erase(ownIdleAt_);
        ownIdle_ = false;
    }
    if (!wasWaiting) {
        waitingAt_ = from_.waiting.insert(from_.waiting.end(), this);
        waiting_ = true;
    }
}

void ClientCaps::Place::busy()
{
    if (inIdle_)
        caps_.idle_.erase(idleAt_);
    if (ownIdle_)
        from_.idle.erase(ownIdleAt_);
    if (waiting_)
        from_.waiting.erase(waitingAt_);
    inIdle_ = false;
    ownIdle_ = false;
    waiting_ = false;
}

} // namespace quarrix
