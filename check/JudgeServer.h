#pragma once

#include "check/JudgeKey.h"
#include "check/JudgeRequest.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quarrix {

// A proxy judge: answers every request in origin or absolute form with 200 and a plain-text
// echo of it, signed when it has a key (JudgeRequest).
// Serves on a thread of its own from construction until destruction, many connections at
// once, kept alive when asked. Made to face hostile clients: one address holds at most its
// share of connections (its own idle longest making room for a new one), a request head has
// a deadline that no trickle of bytes extends, an idle connection is closed soon and the
// oldest idle ones first when all places are taken, and a connection's next request is read
// only once its answer is sent. A connection it has no place for is answered 503 with a
// JUDGE_BUSY body (JudgeBusy), signed when it has a key.
class JudgeServer {
public:
    struct Settings {
        std::string address = "127.0.0.1"; // an IPv4 address to listen on
        std::uint16_t port = 0;            // 0: one the system picks
        // Both set: over TLS, with this certificate chain and key (PEM files).
        std::string certificateFile;
        std::string keyFile;
        int maxConnections = 1024; // in all
        // From one address, at least as many as a checker's jobs at once (256 by default): a
        // proxy's idle connections make room for its new ones, and one address never holds
        // more than three quarters of maxConnections.
        int perClient = 256;
        // From a request's first byte (from the connection's start over TLS) to its last.
        std::chrono::milliseconds requestDeadline{10'000};
        // A connection without a request in progress.
        std::chrono::milliseconds idleTimeout{5'000};
        // An answer, or the refusal of a client, that the client does not take.
        std::chrono::milliseconds writeDeadline{10'000};
        JudgeLimits limits;
        // Signs every echo and serves the key's page at /page.
        std::optional<JudgeKey> key;
    };

    // Listens at once; throws CheckError when it cannot ("listen 127.0.0.1:80: Permission
    // denied").
    explicit JudgeServer(const Settings& settings);
    ~JudgeServer();
    JudgeServer(const JudgeServer&) = delete;
    JudgeServer& operator=(const JudgeServer&) = delete;

    std::uint16_t port() const;
    // http://address:port/ (https over TLS).
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quarrix
