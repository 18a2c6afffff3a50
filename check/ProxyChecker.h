#pragma once

#include "check/JudgeEcho.h"
#include "check/JudgeUrl.h"
#include "check/Protocol.h"
#include "check/ProxyAddress.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarrix {

struct CheckSettings {
    JudgeUrl judge;
    std::vector<Protocol> protocols{Protocol::Http};
    // Attempts at once, each on a socket of its own.
    int jobs = 256;
    // One attempt, from the connect to the judge's last byte.
    std::chrono::milliseconds timeout{5000};
    // Over TLS to an https judge, take any certificate; otherwise it is checked against the
    // system's trust store (SSL_CERT_FILE, SSL_CERT_DIR) and must name the judge's host.
    bool insecure = false;
};

// How one find did with one protocol.
struct CheckAttempt {
    std::size_t find = 0; // its index among the finds
    Protocol protocol = Protocol::Http;
    bool live = false;
    Anonymity anonymity = Anonymity::Elite; // when live
    std::string reason;                     // when not live: the stage and the cause
    std::int64_t milliseconds = 0;
};

class CheckObserver {
public:
    virtual ~CheckObserver() = default;
    // On the thread that runs the check, as each attempt ends.
    virtual void attemptDone(const CheckAttempt& attempt) = 0;
};

// Checks finds through the judge: every find with every protocol, up to `jobs` attempts at
// once on one thread's event loop. An attempt is live when the judge's answer comes back
// through the find with status 200 and the random token the request carried.
class ProxyChecker {
public:
    explicit ProxyChecker(CheckSettings settings);
    ~ProxyChecker();
    ProxyChecker(const ProxyChecker&) = delete;
    ProxyChecker& operator=(const ProxyChecker&) = delete;

    // Asks the judge directly, within the time-out, and returns the requester's address as
    // its echo says: the address a transparent proxy passes on. Throws CheckError.
    std::string ownAddress();

    // Checks every find with every protocol of the settings; attempts start in the order of
    // the finds. True when every attempt ended; false when stop() cut the check short.
    bool run(const std::vector<ProxyAddress>& finds, const std::string& ownAddress,
             CheckObserver& observer);

    // From any thread: the check (or the ask of ownAddress) ends at once, and so does every
    // later one. Attempts cut short are not reported.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
