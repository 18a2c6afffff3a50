#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

namespace quarrix {

// Who may hold a connection to a server that faces hostile clients: at most perAddress from
// one address and maxInAll in all; when all places are taken, the connection idle longest is
// made to leave for a new one. Connections inside a request are never made to leave. For one
// thread: the server's own.
class ClientCaps {
public:
    class Place;

    ClientCaps(int maxInAll, int perAddress) : maxInAll_(maxInAll), perAddress_(perAddress) {}
    ClientCaps(const ClientCaps&) = delete;
    ClientCaps& operator=(const ClientCaps&) = delete;

    // A place for a connection from address, or none: the address holds its share, or every
    // place is held by a connection inside a request. To make room, a connection idle longest
    // may be made to leave: its evict is called, and its place given back at once.
    std::unique_ptr<Place> admit(std::uint32_t address, std::function<void()> evict);

    int held() const { return held_; }
    // True once after most of the connections of a burst have gone: a moment to hand memory
    // back to the system.
    bool burstOver();

private:
    void release(Place& place);

    int maxInAll_;
    int perAddress_;
    int held_ = 0;
    int peak_ = 0; // most places held at once since the last burst was over
    std::unordered_map<std::uint32_t, int> fromAddress_;
    std::list<Place*> idle_; // idle longest first
};

// One connection's place, given back when it goes.
class ClientCaps::Place {
public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Waiting for a request, with nothing of one read: it may be made to leave.
    void idle();
    // Inside a request, or answering one.
    void busy();
    // Still held: not made to leave.
    bool held() const { return held_; }

private:
    friend class ClientCaps;
    Place(ClientCaps& caps, std::uint32_t address, std::function<void()> evict)
        : caps_(caps), address_(address), evict_(std::move(evict))
    {
    }

    ClientCaps& caps_;
    std::uint32_t address_;
    std::function<void()> evict_;
    std::list<Place*>::iterator idleAt_;
    bool idle_ = false;
    bool held_ = true;
};

} // namespace quarrix
