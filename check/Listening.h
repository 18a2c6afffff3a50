#pragma once
// Opening a server's listening socket, as the judge and the rotating proxy do; for their own
// translation units, which see Asio.

#include "check/Coroutines.h"

namespace quarrix {

// Opens acceptor at `at` and listens there: the address reusable at once after a restart, the
// system's longest backlog. The error of the step that failed, or none.
inline error_code listenAt(tcp::acceptor& acceptor, const tcp::endpoint& at)
{
    error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(at, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

} // namespace quarrix
