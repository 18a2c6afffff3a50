#pragma once

#include <cstddef>
#include <string>

namespace quarrix::bench {

enum class CorpusKind {
    Mixed, // proxy-list pages as they come: HTML tables, plain lists, prose with digits
    Soup,  // digits, dots and colons with little else
    // An address before a comment or a tag that is never closed, over and over: the worst
    // case of the cells gap: 1.2.3.4<!-- and 1.2.3.4<td (a blank after it, for a letter
    // before an address makes it none).
    Comments,
    Tags,
};

// About `bytes` bytes of generated page text of the given kind, the same for the same seed.
std::string makeCorpus(CorpusKind kind, std::size_t bytes, unsigned seed = 1);

} // namespace quarrix::bench
