#pragma once

#include <cstddef>

namespace quarrix {

// What reading a page for --match decode cost, in characters: those its searches passed over,
// its statements and expressions read, and its values copied. The readers keep it linear in
// the page (see withoutHiddenElements, scriptWrites), and their tests hold them to that.
struct DecodeWork {
    std::size_t characters = 0;

    void add(std::size_t n) { characters += n; }
};

} // namespace quarrix
