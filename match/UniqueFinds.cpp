/*
 * Turns each find into a number that tells finds apart, leading zeros included, and keeps those
 * numbers in an open-addressing hash table with linear probing, so insert answers whether a find
 * was seen before.
 */
#include "match/UniqueFinds.h"

#include <cassert>

namespace quarrix {

namespace {

// No key reaches it.
constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

// Keys differ mostly in their low digits; mixing spreads them over the whole table.
std::uint64_t mix(std::uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return key;
}

} // namespace

std::uint64_t findKey(std::string_view find)
{
    // Digit strings of 1 to 3 characters: 10 + 100 + 1000; of 1 to 5: 111110.
    constexpr std::uint64_t kOctetCodes = 1110, kPortCodes = 111110;
    std::uint64_t key = 0, value = 0, power = 1;
    int groups = 0;
    for (std::size_t i = 0; i <= find.size(); ++i) {
        if (i < find.size() && find[i] >= '0' && find[i] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(find[i] - '0');
            power *= 10;
            continue;
        }
        // For n digits power is 10^n, so this is 0, 10 or 110 for one, two or three digits, and
        // "07" and "7" get different codes.
        const std::uint64_t shorter = (power - 10) / 9; // the digit strings with fewer digits
        key = key * (++groups <= 4 ? kOctetCodes : kPortCodes) + shorter + value;
        value = 0;
        power = 1;
    }
    assert(groups == 5);
    return key;
}

UniqueFinds::UniqueFinds() : slots_(std::size_t{1} << 10, kEmpty) {}

bool UniqueFinds::insert(std::uint64_t key)
{
    assert(key != kEmpty);
    // Keeps the table at most three-quarters full, so a probe always meets an empty slot; 1024
    // slots grow on the 769th key.
    if ((size_ + 1) * 4 > slots_.size() * 3)
        grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = mix(key) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == key)
            return false;
        if (slots_[at] == kEmpty) {
            slots_[at] = key;
            ++size_;
            return true;
        }
    }
}

void UniqueFinds::grow()
{
    std::vector<std::uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    // Stored keys are distinct, so each one is placed without comparing against the others.
    for (const std::uint64_t key : old) {
        if (key == kEmpty)
            continue;
        std::size_t at = mix(key) & mask;
        while (slots_[at] != kEmpty)
            at = (at + 1) & mask;
        slots_[at] = key;
    }
}

} // namespace quarrix
