#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarrix::test {

// A port on 127.0.0.1 that relays each connection it accepts byte for byte to another loopback
// port, as a port forwarder does, unless its gate says otherwise. Stops and joins in its
// destructor.
class RelayPort {
public:
    // What becomes of the connection accepted n-th (from 0): none relays it; bytes are sent
    // instead and the connection closed (empty: closed at once).
    using Gate = std::function<std::optional<std::string>(int n)>;

    explicit RelayPort(quint16 to, Gate gate = {});
    ~RelayPort();
    RelayPort(const RelayPort&) = delete;
    RelayPort& operator=(const RelayPort&) = delete;

    quint16 port() const { return port_; }
    // 127.0.0.1:port
    QByteArray address() const;
    // Shut, every connection is closed at once, whatever the gate says.
    void setOpen(bool open) { open_ = open; }
    // Connections the gate or a shut door turned away.
    int turnedAway() const { return turnedAway_; }

private:
    void acceptAll();
    void relay(int client);

    quint16 to_;
    Gate gate_;
    int listen_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> open_{true};
    std::atomic<bool> ending_{false};
    std::atomic<int> turnedAway_{0};
    std::thread accepting_;
    std::vector<std::thread> relays_; // the accepting thread's alone until it has ended
};

} // namespace quarrix::test
