#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quarrix {

// A proxy judge: answers every request with 200 and a plain-text echo of it, the request line
// and every header as it came, then every header again as "HTTP_NAME = value", then
// "REMOTE_ADDR = a.b.c.d", the address the request came from. Serves on a thread of its own
// from construction until destruction, many connections at once, kept alive when asked.
class JudgeServer {
public:
    struct Settings {
        std::string address = "127.0.0.1"; // an IPv4 address to listen on
        std::uint16_t port = 0;            // 0: one the system picks
        // Both set: over TLS, with this certificate chain and key (PEM files).
        std::string certificateFile;
        std::string keyFile;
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
