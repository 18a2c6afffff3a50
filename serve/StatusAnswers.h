#pragma once

#include "serve/ProxyServer.h"
#include "serve/UpstreamTable.h"

#include <string>
#include <string_view>

namespace quarrix {

// An answer of the status API: its status, its type and its body.
struct ApiAnswer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
};

// The answer to GET target ("/get?protocol=socks5&country=DE"):
//   /get        one serving upstream, as {"proxy","protocol","country","anonymity","ms"}
//   /all        every serving one, an array of the same
//   /count      {"count": serving ones wanted, "benched", "total"}
//   /upstreams  every upstream with its state and counts, for the page
//   /status     the server's figures: upstreams, clients, requests, failures, failovers,
//               bytes each way, the latency histogram
//   /           the status page
// /get, /all and /count take protocol= and country=. An unknown path is 404, a bad filter 400.
ApiAnswer answerStatus(std::string_view target, UpstreamTable& table,
                       const ServeCounters& counters);

} // namespace quarrix
