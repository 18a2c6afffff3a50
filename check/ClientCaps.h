#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

namespace quarrix {

// Who may hold a connection to a server that faces hostile clients: at most perAddress from
// one address and maxInAll in all. A new connection is made room for by the connection idle
// longest: of its own address when that address holds its share (a proxy keeps its idle
// connections open between requests, and must not be locked out by them), else of any
// address when all places are taken. When none is idle, a newcomer from an address holding
// fewer places than another (by two) takes the place of that other's connection that has waited
// longest without a whole head (a slow head from many connections of few addresses must not
// lock the rest out). Connections whose head is whole are never made to leave. One address
// never holds more than three quarters of all places, whatever its share, so that the others
// always have room. For one thread: the server's own.
class ClientCaps {
public:
    class Place;

    ClientCaps(int maxInAll, int perAddress);
    ClientCaps(const ClientCaps&) = delete;
    ClientCaps& operator=(const ClientCaps&) = delete;

    // A place for a connection from address, or none: the address holds its share and every
    // connection of it is inside a request, or every place is held by a connection inside a
    // request. To make room, a connection idle longest may be made to leave: its evict is
    // called, and its place given back at once.
    std::unique_ptr<Place> admit(std::uint32_t address, std::function<void()> evict);

    int held() const { return held_; }
    // The places one address may hold.
    int share() const { return perAddress_; }
    // True once after most of the connections of a burst have gone: a moment to hand memory
    // back to the system.
    bool burstOver();

private:
    struct Address {
        int held = 0;
        std::list<Place*> idle;    // idle longest first
        std::list<Place*> waiting; // without a whole head, waiting longest first
    };
    void release(Place& place);
    // Makes the first connection of the list leave; false when there is none.
    bool evictFirst(const std::list<Place*>& places);
    // Makes the connection waiting longest for its head, of the address holding the most
    // places and more than one beyond heldByNewcomer, leave; false when there is none.
    bool evictFairly(int heldByNewcomer);

    int maxInAll_;
    int perAddress_;
    int held_ = 0;
    int peak_ = 0; // most places held at once since the last burst was over
    std::unordered_map<std::uint32_t, Address> fromAddress_;
    std::list<Place*> idle_; // nothing read, idle longest first, of every address
};

// One connection's place, given back when it goes.
class ClientCaps::Place {
public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Waiting for a request, with nothing of one read: it may be made to leave. Before its
    // first request (asked false) it waits for its head, as heading() says, and is never made
    // to leave for its own address: a proxy's new connection carries a request on its way,
    // which its kept-alive ones do not.
    void idle(bool asked = true);
    // A head under way, not whole yet: it may leave for a newcomer of an address holding
    // fewer places, its wait counted from its idle(false) or from now.
    void heading();
    // Its head is whole: inside a request, or answering one.
    void busy();
    // Still held: not made to leave.
    bool held() const { return held_; }

private:
    friend class ClientCaps;
    Place(ClientCaps& caps, std::uint32_t address, Address& from, std::function<void()> evict)
        : caps_(caps), address_(address), from_(from), evict_(std::move(evict))
    {
    }

    ClientCaps& caps_;
    std::uint32_t address_;
    Address& from_; // stays put: an unordered_map moves no element it holds
    std::function<void()> evict_;
    std::list<Place*>::iterator idleAt_;    // in caps_.idle_
    std::list<Place*>::iterator ownIdleAt_; // in from_.idle
    std::list<Place*>::iterator waitingAt_; // in from_.waiting
    bool inIdle_ = false;                   // nothing read: in caps_.idle_
    bool ownIdle_ = false;                  // kept alive between requests: in from_.idle too
    bool waiting_ = false;                  // without a whole head: in from_.waiting
    bool held_ = true;
};

} // namespace quarrix
