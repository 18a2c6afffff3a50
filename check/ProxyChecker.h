#pragma once

#include "check/JudgeEcho.h"
#include "check/JudgeKey.h"
#include "check/JudgeUrl.h"
#include "check/Protocol.h"
#include "check/ProxyAddress.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Instead of every protocol, each find's own, found out without a probe that waits: an
    // HTTP request first (a SOCKS server drops it at once), CONNECT when HTTP answered, else
    // SOCKS5, then SOCKS4. protocols are then all four, in the order they are reported.
    bool detect = false;
    // The judge's key: an answer counts only with the key's signature over the request's
    // token and the address the judge saw. Without it, an answer counts only with every line
    // of the judge's own that its direct answer showed.
    std::optional<JudgeKey> key;
    // A live find is asked this many times more, each on a new connection; it stays live only
    // when every one passes.
    int confirm = 0;
    // With key: a live find also fetches the key's page, and a copy that differs by a byte is
    // altered; one that does not come whole with status 200 makes the find dead. Over TLS end
    // to end (a tunnel or SOCKS to an https judge whose certificate is checked) nothing can
    // alter it, and it is not fetched.
    bool integrity = false;
};

// The reasons of attempts that end without a verdict, neither live nor dead: no try of theirs
// is told of. The judge turned every ask away for its caps:
inline constexpr std::string_view kJudgeBusy = "judge busy";
// The find is the judge's own listening address: asking it would ask the judge.
inline constexpr std::string_view kJudgeItself = "the judge itself";

// One request through a find.
struct CheckTry {
    bool live = false;
    std::string reason; // when not live
    std::int64_t milliseconds = 0;
};

// How one find did with one protocol.
struct CheckAttempt {
    std::size_t find = 0; // its index among the finds
    Protocol protocol = Protocol::Http;
    bool live = false;
    Anonymity anonymity = Anonymity::Elite; // when live
    std::string reason;                     // when not live: the stage and the cause
    std::int64_t milliseconds = 0;          // the median of the tries
    std::string exit;                       // when live: the address the judge saw
    bool altered = false;                   // when live, with integrity: the page came back changed
    bool pageFetched = false;               // with integrity: the page was asked for
    // Every request, the first and then the confirmations; none when the protocol was not tried
    // (detect: the find speaks another).
    std::vector<CheckTry> tries;
};

// One check of a find, when the checks are chosen one by one: a protocol, or the find's own
// found out (as with CheckSettings::detect).
struct CheckJob {
    std::size_t find = 0;
    Protocol protocol = Protocol::Http;
    bool detect = false;
};

// The credentials of finds, by their index; most finds have none.
using CredentialsByFind = std::unordered_map<std::size_t, ProxyCredentials>;

class CheckObserver {
public:
    virtual ~CheckObserver() = default;
    // On the thread that runs the check, as each attempt ends.
    virtual void attemptDone(const CheckAttempt& attempt) = 0;
};

// Checks finds through the judge: every find with every protocol, up to `jobs` attempts at
// once on one thread's event loop. An attempt is live when the judge's answer comes back
// through the find with status 200, the random token the request carried, and the judge's
// signature (or, without a key, the judge's own lines).
class ProxyChecker {
public:
    explicit ProxyChecker(CheckSettings settings);
    ~ProxyChecker();
    ProxyChecker(const ProxyChecker&) = delete;
    ProxyChecker& operator=(const ProxyChecker&) = delete;

    // Asks the judge directly, within the time-out, and returns the requester's address as
    // its echo says: the address a transparent proxy passes on. With a key, the answer must
    // be signed with it (and with integrity, /page be the key's page). Throws CheckError.
    std::string ownAddress();

    // Checks every find with every protocol of the settings; attempts start in the order of
    // the finds. True when every attempt ended; false when stop() cut the check short. What
    // the observer throws ends the check and is thrown again here.
    bool run(const std::vector<ProxyAddress>& finds, const std::string& ownAddress,
             CheckObserver& observer);
    // The same, with the credentials some finds are to be asked with.
    bool run(const std::vector<ProxyAddress>& finds, const CredentialsByFind& credentials,
             const std::string& ownAddress, CheckObserver& observer);

    // The checks of jobs instead, started in their order.
    bool run(const std::vector<ProxyAddress>& finds, const CredentialsByFind& credentials,
             const std::vector<CheckJob>& jobs, const std::string& ownAddress,
             CheckObserver& observer);

    // From any thread: the check (or the ask of ownAddress) ends at once, and so does every
    // later one. Attempts cut short are not reported.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
