#include "serve/UpstreamTable.h"

#include <algorithm>
#include <numeric>

namespace quarrix {

namespace {

// A weight of (key, upstream) for sticky choices: the highest among those serving wins, so
// that a key keeps its upstream while others come and go (rendezvous hashing). FNV-1a over the
// key, then a mix with the upstream's address.
std::uint64_t weight(std::string_view key, const Upstream& u)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    h ^= u.address.key() + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    // A final mix (splitmix64), so that near keys spread.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
}

} // namespace

UpstreamTable::UpstreamTable(std::vector<Upstream> upstreams, Rotation rotation, std::uint64_t seed)
    : upstreams_(std::move(upstreams)), rotation_(rotation), failuresInARow_(upstreams_.size(), 0),
      benched_(upstreams_.size(), false), opened_(upstreams_.size(), 0),
      failed_(upstreams_.size(), 0), random_(seed), byMs_(upstreams_.size())
{
    std::iota(byMs_.begin(), byMs_.end(), std::size_t{0});
    std::stable_sort(byMs_.begin(), byMs_.end(), [this](std::size_t a, std::size_t b) {
        return upstreams_[a].milliseconds < upstreams_[b].milliseconds;
    });
}

std::vector<std::size_t> UpstreamTable::pick(std::size_t count, std::string_view key,
                                             std::string_view country, bool byKey)
{
    std::lock_guard lock(mutex_);
    // The candidates in the rotation's order; the first of them is its choice.
    std::vector<std::size_t> order;
    const auto wanted = [&](std::size_t i) {
        return !benched_[i] && (country.empty() || upstreams_[i].country == country);
    };
    const std::size_t n = upstreams_.size();
    switch (byKey ? Rotation::Sticky : rotation_) {
    case Rotation::RoundRobin:
    case Rotation::Random: {
        std::size_t start = 0;
        if (n > 0)
            start = rotation_ == Rotation::RoundRobin ? next_++ % n
                                                      : static_cast<std::size_t>(random_() % n);
        for (std::size_t k = 0; k < n; ++k)
            if (wanted((start + k) % n))
                order.push_back((start + k) % n);
        break;
    }
    case Rotation::Fastest:
        for (const std::size_t i : byMs_)
            if (wanted(i))
                order.push_back(i);
        break;
    case Rotation::Sticky: {
        for (std::size_t i = 0; i < n; ++i)
            if (wanted(i))
                order.push_back(i);
        std::vector<std::uint64_t> w(n);
        for (const std::size_t i : order)
            w[i] = weight(key, upstreams_[i]);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return w[a] > w[b]; });
        break;
    }
    }
    if (order.size() > count)
        order.resize(count);
    return order;
}

void UpstreamTable::succeeded(std::size_t upstream)
{
    std::lock_guard lock(mutex_);
    failuresInARow_[upstream] = 0;
    ++opened_[upstream];
}

bool UpstreamTable::failed(std::size_t upstream)
{
    std::lock_guard lock(mutex_);
    ++failed_[upstream];
    if (benched_[upstream])
        return false;
    if (++failuresInARow_[upstream] < kBenchAfter)
        return false;
    benched_[upstream] = true;
    return true;
}

void UpstreamTable::restore(std::size_t upstream)
{
    std::lock_guard lock(mutex_);
    benched_[upstream] = false;
    failuresInARow_[upstream] = 0;
}

bool UpstreamTable::benched(std::size_t upstream) const
{
    std::lock_guard lock(mutex_);
    return benched_[upstream];
}

std::vector<std::size_t> UpstreamTable::benchedOnes() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < benched_.size(); ++i)
        if (benched_[i])
            out.push_back(i);
    return out;
}

std::size_t UpstreamTable::serving() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(benched_.begin(), benched_.end(), false));
}

std::vector<UpstreamHealth> UpstreamTable::health() const
{
    std::lock_guard lock(mutex_);
    std::vector<UpstreamHealth> out(upstreams_.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {benched_[i], failuresInARow_[i], opened_[i], failed_[i]};
    return out;
}

} // namespace quarrix
