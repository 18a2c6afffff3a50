#pragma once

#include <QtGlobal>

#include <string_view>

namespace quarrix::test {

// A listening TCP socket on 127.0.0.1 and a port the system picks: its descriptor, with the
// port in port, or -1 with errno set.
int listenOnLoopback(quint16& port);

// Sends every byte, without SIGPIPE; false when the peer went away first.
bool sendAll(int fd, std::string_view bytes);

} // namespace quarrix::test
