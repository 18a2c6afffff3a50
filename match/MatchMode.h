#pragma once

namespace quarrix {

// Which pieces of page text count as a find.
enum class MatchMode {
    Classic, // the address pattern exactly, as the window finds it
    Strict,  // only valid IPv4 addresses and ports, with boundaries, printed normalised
    Cells,   // strict, plus an address and its port in neighbouring cells or JSON fields
    // cells, over the page as a reader sees it: what its scripts write read without running
    // them, the decoys its own style hides dropped
    Decode,
};

} // namespace quarrix
