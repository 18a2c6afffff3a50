#pragma once

#include <random>
#include <string>

namespace quarrix::bench {

// The pieces proxy-list pages are made of: addresses, ports, dates and other numbers, from a
// seeded generator so that every run makes the same pages.
class RandomText {
public:
    explicit RandomText(unsigned seed) : rng_(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string num(int lo, int hi) { return std::to_string(pick(lo, hi)); }
    std::string ip()
    {
        return num(1, 223) + "." + num(0, 255) + "." + num(0, 255) + "." + num(1, 254);
    }
    std::string port()
    {
        static const int common[] = {80, 8080, 3128, 1080, 8000, 8888, 443, 9999};
        return pick(0, 2) ? std::to_string(common[pick(0, 7)]) : num(1, 65535);
    }
    std::string two(int lo, int hi)
    {
        const int v = pick(lo, hi);
        return (v < 10 ? "0" : "") + std::to_string(v);
    }
    std::string date() { return "20" + two(10, 26) + "-" + two(1, 12) + "-" + two(1, 28); }
    std::string time() { return two(0, 23) + ":" + two(0, 59) + ":" + two(0, 59); }

private:
    std::mt19937 rng_;
};

} // namespace quarrix::bench
