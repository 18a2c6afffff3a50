#pragma once
// The sockets of the server's connections, with their deadlines, as its coroutines use them;
// for the server's own translation units, which see Asio.

#include "base/Failure.h"
#include "check/ClientCaps.h"
#include "check/Coroutines.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace quarrix {

// A socket with a deadline that closes it: whatever waits on it then ends, as timed out.
struct Guarded {
    explicit Guarded(const asio::any_io_executor& executor) : socket(executor), deadline(executor)
    {
    }
    tcp::socket socket;
    asio::steady_timer deadline;
    bool expired = false;
    error_code error;  // of the step that has just ended
    std::string early; // what an upstream sent after its tunnel's reply: the target's first bytes
    // A client's place among the server's (none for an upstream).
    std::unique_ptr<ClientCaps::Place> place;
    // Where a kept-alive client waiting for its next request is in the server's list of them.
    std::optional<std::list<std::shared_ptr<Guarded>>::iterator> parkedAt;

    auto step() { return asio::redirect_error(use, error); }
    void check(const char* stage) const
    {
        if (error)
            throw Failure(stage, expired                     ? "timed out"
                                 : error == asio::error::eof ? "connection closed"
                                                             : error.message());
    }
    void close()
    {
        error_code ignored;
        socket.close(ignored);
        deadline.cancel();
    }
};

// The deadline closes g's socket, and also's when given (a relay's other side, which may be
// stuck writing to a peer that no longer reads).
void arm(const std::shared_ptr<Guarded>& g, std::chrono::milliseconds timeout,
         std::shared_ptr<Guarded> also = nullptr);

// Reads what the peer sends next onto in; throws Failure(stage, why) when it cannot.
Task<void> readMore(Guarded& g, std::string& in, const char* stage);
// Sends bytes whole; throws Failure(stage, why) when it cannot.
Task<void> send(Guarded& g, const std::string& bytes, const char* stage);

// A failure of the target, not of the upstream that reached for it: this one's health is not
// held against it (else clients asking for dead targets would bench every upstream).
class TargetFailure : public Failure {
public:
    // Whether it would be the same through any upstream: the target is down, cannot be
    // reached, or closed the way at once. A refusal to ask for that one target (an access
    // rule's 403 to CONNECT; SOCKS4's 91, which says no more than "rejected or failed") may be
    // that upstream's own rule, which the next need not share.
    enum class Through { Any, ThisOne };

    TargetFailure(std::string stage, std::string reason, Through through = Through::Any)
        : Failure(std::move(stage), std::move(reason)), through_(through)
    {
    }
    bool throughAny() const { return through_ == Through::Any; }

private:
    Through through_;
};

} // namespace quarrix
