#pragma once

#include <string_view>

namespace quarrix {

// The status page: the server's figures, its upstreams (sortable, filterable) and a latency
// histogram, read from /status and /upstreams every few seconds; no asset from elsewhere.
// Every value is put in as text, never as markup.
extern const std::string_view kStatusPage;

} // namespace quarrix
