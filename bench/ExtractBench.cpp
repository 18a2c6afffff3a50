// Throughput of the address matcher against PCRE2-JIT running the same pattern, on the same
// generated pages, in one binary. Rates are in bytes of page text (one byte a character).
// The text is 1 MiB, so it sits in the cache, as a page does that has just been decoded.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include "AddressScan.h"
#include "Corpus.h"
#include "ExtractAddresses.h"
#include "MemoryLineList.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>

using namespace quarrix;
using quarrix::bench::CorpusKind;

namespace {

constexpr std::size_t kCorpusBytes = 1u << 20;

const std::string& corpus(CorpusKind kind)
{
    static const std::string mixed = bench::makeCorpus(CorpusKind::Mixed, kCorpusBytes, 7);
    static const std::string soup = bench::makeCorpus(CorpusKind::Soup, kCorpusBytes, 7);
    return kind == CorpusKind::Mixed ? mixed : soup;
}

const QString& corpus16(CorpusKind kind)
{
    static const QString mixed = QString::fromLatin1(corpus(CorpusKind::Mixed));
    static const QString soup = QString::fromLatin1(corpus(CorpusKind::Soup));
    return kind == CorpusKind::Mixed ? mixed : soup;
}

template <typename Char> long countOurs(const Char* p, const Char* end)
{
    long finds = 0;
    scanAddresses(p, end, [&](const Char*, const Char*) {
        ++finds;
        return true;
    });
    return finds;
}

void report(benchmark::State& state, std::size_t bytes, long finds)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["finds"] = static_cast<double>(finds);
}

void Ours8(benchmark::State& state, CorpusKind kind)
{
    const std::string& text = corpus(kind);
    long finds = 0;
    for (auto _ : state) {
        finds = countOurs(text.data(), text.data() + text.size());
        benchmark::DoNotOptimize(finds);
    }
    report(state, text.size(), finds);
}

void Ours16(benchmark::State& state, CorpusKind kind)
{
    const QString& text = corpus16(kind);
    const char16_t* p = QStringView(text).utf16();
    long finds = 0;
    for (auto _ : state) {
        finds = countOurs(p, p + text.size());
        benchmark::DoNotOptimize(finds);
    }
    report(state, static_cast<std::size_t>(text.size()), finds);
}

void Extract16(benchmark::State& state, CorpusKind kind)
{
    const QString& text = corpus16(kind);
    long finds = 0;
    for (auto _ : state) {
        MemoryLineList results;
        ExtractAddresses(text, results);
        finds = results.count();
    }
    report(state, static_cast<std::size_t>(text.size()), finds);
}

void Pcre8(benchmark::State& state, CorpusKind kind)
{
    const std::string& text = corpus(kind);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code_8* code = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(kAddressPattern),
                                         PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    if (!code || pcre2_jit_compile_8(code, PCRE2_JIT_COMPLETE) != 0)
        throw std::runtime_error("PCRE2 JIT is not available");
    pcre2_match_data_8* data = pcre2_match_data_create_from_pattern_8(code, nullptr);
    const auto subject = reinterpret_cast<PCRE2_SPTR8>(text.data());
    long finds = 0;
    for (auto _ : state) {
        finds = 0;
        PCRE2_SIZE at = 0;
        while (pcre2_jit_match_8(code, subject, text.size(), at, 0, data, nullptr) > 0) {
            ++finds;
            at = pcre2_get_ovector_pointer_8(data)[1];
        }
    }
    report(state, text.size(), finds);
    pcre2_match_data_free_8(data);
    pcre2_code_free_8(code);
}

void Pcre16(benchmark::State& state, CorpusKind kind)
{
    const QString& text = corpus16(kind);
    const std::u16string pattern(kAddressPattern, kAddressPattern + std::strlen(kAddressPattern));
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()),
                                           pattern.size(), 0, &error, &offset, nullptr);
    if (!code || pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE) != 0)
        throw std::runtime_error("PCRE2 JIT is not available");
    pcre2_match_data_16* data = pcre2_match_data_create_from_pattern_16(code, nullptr);
    const auto subject = reinterpret_cast<PCRE2_SPTR16>(text.utf16());
    const auto length = static_cast<PCRE2_SIZE>(text.size());
    long finds = 0;
    for (auto _ : state) {
        finds = 0;
        PCRE2_SIZE at = 0;
        while (pcre2_jit_match_16(code, subject, length, at, 0, data, nullptr) > 0) {
            ++finds;
            at = pcre2_get_ovector_pointer_16(data)[1];
        }
    }
    report(state, static_cast<std::size_t>(text.size()), finds);
    pcre2_match_data_free_16(data);
    pcre2_code_free_16(code);
}

void Memchr(benchmark::State& state, CorpusKind kind)
{
    const std::string& text = corpus(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(text.data(), '\1', text.size()));
    report(state, text.size(), 0);
}

} // namespace

#define QUARRIX_BENCH_PAIR(fn)                                                                     \
    BENCHMARK_CAPTURE(fn, mixed, CorpusKind::Mixed)->Unit(benchmark::kMillisecond);                \
    BENCHMARK_CAPTURE(fn, soup, CorpusKind::Soup)->Unit(benchmark::kMillisecond)

QUARRIX_BENCH_PAIR(Ours8);
QUARRIX_BENCH_PAIR(Pcre8);
QUARRIX_BENCH_PAIR(Ours16);
QUARRIX_BENCH_PAIR(Pcre16);
QUARRIX_BENCH_PAIR(Extract16);
QUARRIX_BENCH_PAIR(Memchr);

BENCHMARK_MAIN();
