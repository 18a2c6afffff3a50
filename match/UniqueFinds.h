#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarrix {

// A find as printed (a.b.c.d:port, 1 to 3 digits in each number of the address, 1 to 5 in the
// port) as one number below 2^58, its own for every text: a number of k digits counts as all
// the shorter digit strings plus its value, so "01" and "1" stay apart.
std::uint64_t findKey(std::string_view find);

// The set of keys seen so far (findKey's, or any other number below 2^64 - 1), in an
// open-addressing table of 64-bit slots kept at least a quarter empty: ten million finds take
// 128 MiB, 192 MiB while it grows the last time.
class UniqueFinds {
public:
    UniqueFinds();

    // True when the key is new.
    bool insert(std::uint64_t key);
    std::size_t size() const { return size_; }

private:
    void grow();

    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

} // namespace quarrix
