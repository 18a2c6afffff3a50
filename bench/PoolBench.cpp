// The pool's recording alone, without a network: N outcomes of checks (N/4 finds, four
// protocols each) written through the pool's batches, against the same rows written as CSV to
// a file, interleaved, median of the runs; and a pool of N entries made for an export to read.
//   quarrix-pool-bench record N RUNS DIR   prints one JSON line of figures
//   quarrix-pool-bench fill FILE N         makes a pool of N entries, about half live at last
#include "pool/ProxyPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace quarrix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr Protocol kProtocols[] = {Protocol::Http, Protocol::Https, Protocol::Socks4,
                                   Protocol::Socks5};

// The n-th outcome: find n / 4 (on 127.x), protocol n % 4; live one time in eight.
PoolOutcome outcome(std::size_t n, std::int64_t at, std::mt19937& random)
{
    PoolOutcome o;
    const auto find = static_cast<std::uint32_t>(n / 4);
    o.address.ip = (127u << 24) | (1u + find / 60000u) << 16 | (find % 250u) << 8 | 1u;
    o.address.port = static_cast<std::uint16_t>(1024 + find % 60000);
    o.protocol = kProtocols[n % 4];
    o.at = at;
    o.live = random() % 8 == 0;
    o.milliseconds = static_cast<std::int64_t>(random() % 3000);
    if (o.live) {
        o.anonymity = "elite";
        o.exit = o.address.ipText();
        o.country = "DE";
        o.asn = 64500;
    } else {
        o.reason = "connect: Connection refused";
    }
    return o;
}

double recordPool(const std::string& path, const std::vector<PoolOutcome>& outcomes)
{
    std::filesystem::remove(path);
    const auto start = Clock::now();
    {
        ProxyPool pool(path);
        for (const PoolOutcome& o : outcomes)
            pool.recordOutcome(o);
        pool.commit();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double recordCsv(const std::string& path, const std::vector<PoolOutcome>& outcomes)
{
    const auto start = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        std::exit(1);
    std::fputs("find,protocol,at,live,reason,ms,anonymity,exit,country,asn\n", f);
    for (const PoolOutcome& o : outcomes)
        std::fprintf(f, "%s,%s,%lld,%d,%s,%lld,%s,%s,%s,%s\n", o.address.toString().c_str(),
                     protocolName(o.protocol), static_cast<long long>(o.at), o.live ? 1 : 0,
                     o.reason.c_str(), static_cast<long long>(o.milliseconds), o.anonymity.c_str(),
                     o.exit.c_str(), o.country.c_str(),
                     o.asn ? std::to_string(*o.asn).c_str() : "");
    if (std::fclose(f) != 0)
        std::exit(1);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int record(std::size_t n, int runs, const std::string& dir)
{
    std::mt19937 random(7);
    std::vector<PoolOutcome> outcomes;
    outcomes.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        outcomes.push_back(outcome(i, 1'800'000'000, random));
    std::vector<double> pool, csv;
    for (int r = 0; r < runs; ++r) {
        pool.push_back(recordPool(dir + "/record.db", outcomes));
        csv.push_back(recordCsv(dir + "/record.csv", outcomes));
    }
    const double p = median(pool), c = median(csv);
    std::printf("{\"outcomes\":%zu,\"runs\":%d,\"pool_s\":%.4f,\"pool_per_s\":%.0f,"
                "\"csv_s\":%.4f,\"csv_per_s\":%.0f}\n",
                n, runs, p, static_cast<double>(n) / p, c, static_cast<double>(n) / c);
    return 0;
}

// N entries: N finds with one protocol each, one to three checks each, as a week of re-checks
// leaves them.
int fill(const std::string& path, std::size_t n)
{
    std::filesystem::remove(path);
    std::mt19937 random(11);
    ProxyPool pool(path);
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < n; ++i) {
            if (round > 0 && random() % 2 == 0)
                continue;
            PoolOutcome o = outcome(i * 4, 1'800'000'000 + round * 1800, random);
            o.live = random() % 2 == 0;
            if (!o.live) {
                o.anonymity.clear();
                o.exit.clear();
                o.country.clear();
                o.asn.reset();
            } else {
                o.anonymity = "elite";
                o.exit = o.address.ipText();
                o.country = random() % 4 == 0 ? "FR" : "DE";
                o.asn = 64500;
            }
            pool.recordOutcome(o);
        }
    pool.commit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "record")
        return record(std::stoul(args[1]), std::stoi(args[2]), args[3]);
    if (args.size() == 3 && args[0] == "fill")
        return fill(args[1], std::stoul(args[2]));
    std::fputs("usage: quarrix-pool-bench record N RUNS DIR | fill FILE N\n", stderr);
    return 2;
}
