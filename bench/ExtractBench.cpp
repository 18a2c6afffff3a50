// Throughput of the matchers against PCRE2-JIT running patterns of the same meaning, on the
// same generated pages, in one binary. Rates are in bytes of page text (one byte a character).
// The text is 1 MiB, so it sits in the cache, as a page does that has just been decoded. The
// pages hold no entity, so the cells pattern needs no decoding before it.
#include "bench/Corpus.h"
#include "harvest/ExtractAddresses.h"
#include "lists/MemoryLineList.h"
#include "match/AddressScan.h"
#include "match/CellsScan.h"
#include "match/FindSink.h"
#include "match/SearchText.h"
#include "match/StrictScan.h"
#include "tests/support/Pcre2Matcher.h"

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
    static const std::string texts[] = {
        bench::makeCorpus(CorpusKind::Mixed, kCorpusBytes, 7),
        bench::makeCorpus(CorpusKind::Soup, kCorpusBytes, 7),
        bench::makeCorpus(CorpusKind::Comments, kCorpusBytes),
        bench::makeCorpus(CorpusKind::Tags, kCorpusBytes),
    };
    return texts[static_cast<int>(kind)];
}

const QString& corpus16(CorpusKind kind)
{
    static const QString texts[] = {
        QString::fromLatin1(corpus(CorpusKind::Mixed)),
        QString::fromLatin1(corpus(CorpusKind::Soup)),
        QString::fromLatin1(corpus(CorpusKind::Comments)),
        QString::fromLatin1(corpus(CorpusKind::Tags)),
    };
    return texts[static_cast<int>(kind)];
}

template <typename Char> std::basic_string_view<Char> text(CorpusKind kind)
{
    if constexpr (sizeof(Char) == 1)
        return corpus(kind);
    else
        return {reinterpret_cast<const char16_t*>(corpus16(kind).utf16()),
                static_cast<std::size_t>(corpus16(kind).size())};
}

void report(benchmark::State& state, std::size_t bytes, long finds)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["finds"] = static_cast<double>(finds);
}

enum class Mode { Classic, Strict, Cells };

// Each scanner in a function of its own, so that none shares its code layout with another.
// Every scanner's finds are counted and their lengths summed.
template <Mode mode, typename Char> void Ours(benchmark::State& state, CorpusKind kind)
{
    const std::basic_string_view<Char> page = text<Char>(kind);
    const Char* begin = page.data();
    const Char* end = begin + page.size();
    long finds = 0;
    std::uint64_t sum = 0;
    const auto found = [&](const Char* b, const Char* e) {
        ++finds;
        sum += static_cast<std::uint64_t>(e - b);
        return true;
    };
    for (auto _ : state) {
        finds = 0;
        if constexpr (mode == Mode::Classic)
            scanAddresses(begin, end, found);
        else if constexpr (mode == Mode::Strict)
            scanStrict(begin, end, found);
        else {
            std::basic_string<Char> decoded;
            const Char* text = begin;
            scanCells(text, cellsText(text, end, decoded), found);
        }
        benchmark::DoNotOptimize(sum);
    }
    report(state, page.size(), finds);
}

const char* patternOf(Mode mode)
{
    return mode == Mode::Classic  ? kAddressPattern
           : mode == Mode::Strict ? kStrictPattern.data()
                                  : kCellsPattern.data();
}

template <Mode mode, typename Char> void Pcre(benchmark::State& state, CorpusKind kind)
{
    const std::basic_string_view<Char> page = text<Char>(kind);
    const test::Pcre2Matcher<Char> pcre(patternOf(mode), true, std::size_t{kMaxCellsGap});
    if (!pcre.ok())
        throw std::runtime_error("PCRE2 JIT is not available");
    long finds = 0;
    for (auto _ : state) {
        finds = 0;
        pcre.forEach(page.data(), page.size(), [&](std::size_t, std::size_t) { ++finds; });
    }
    report(state, page.size(), finds);
}

void Extract16(benchmark::State& state, CorpusKind kind)
{
    const QString& page = corpus16(kind);
    long finds = 0;
    for (auto _ : state) {
        MemoryLineList results;
        ExtractAddresses(page, results);
        finds = results.count();
    }
    report(state, static_cast<std::size_t>(page.size()), finds);
}

// A page of 1 MiB made only of the ways pages hide ports: XOR of the page's variables,
// parseInt of hex, atob, unescape, and decoys hidden by style; each find hidden.
const std::u16string& hiddenPage()
{
    static const std::u16string page = [] {
        std::string text = "<script>k1=5;m2=k1^6;p3=m2^2;x4=8^p3;</script><table>\n";
        for (int i = 0; text.size() < kCorpusBytes; ++i) {
            const std::string n = std::to_string(i % 250);
            text +=
                "<tr><td>10.0." + n +
                ".1<script>document.write(\":\"+(m2^0)+(p3^0)+(k1^7)+(x4^1))</script></td></tr>\n"
                "<tr><td>172.16." +
                n +
                ".9</td><td><script>document.write(parseInt('1F90',16))</script></td></tr>\n"
                "<li><script>document.write(atob('MTAuMS4yLjM6ODA4MA=='))</script></li>\n"
                "<p><script>document.write(unescape('%31%30%2E%32%2E%33%2E%34%3A%38%30'))"
                "</script></p>\n"
                "<tr><td>10.3.<span style=\"display:none\">77.</span>" +
                n + ".5</td><td>80</td></tr>\n";
        }
        return std::u16string(text.begin(), text.end());
    }();
    return page;
}

struct CountFinds : FindSink {
    long finds = 0;
    bool write(std::string_view) override
    {
        ++finds;
        return true;
    }
};

// A mode as the command line runs it on a page: searchText, each find printed to a sink.
void searchEach(benchmark::State& state, std::u16string_view page, MatchMode mode)
{
    long finds = 0;
    for (auto _ : state) {
        CountFinds sink;
        searchText(page, mode, sink);
        finds = sink.finds;
    }
    report(state, page.size(), finds);
}

// Cells through the same path as decode, so that what decode adds is told apart.
void Search16(benchmark::State& state, CorpusKind kind)
{
    searchEach(state, text<char16_t>(kind), MatchMode::Cells);
}

// Classic through the same path: --match classic as the command line runs it.
void SearchClassic16(benchmark::State& state, CorpusKind kind)
{
    searchEach(state, text<char16_t>(kind), MatchMode::Classic);
}

// The whole of --match decode on a page: its decoys dropped, its scripts read, then cells.
void Decode16(benchmark::State& state, CorpusKind kind)
{
    searchEach(state, text<char16_t>(kind), MatchMode::Decode);
}

void DecodeHidden(benchmark::State& state)
{
    searchEach(state, hiddenPage(), MatchMode::Decode);
}

void Memchr(benchmark::State& state, CorpusKind kind)
{
    const std::string& page = corpus(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(page.data(), '\1', page.size()));
    report(state, page.size(), 0);
}

} // namespace

// Named as bench/extract_table.py reads them: what/mode/corpus.
template <Mode mode> void registerMode(const char* name)
{
    for (const auto& [kind, corpusName] :
         {std::pair{CorpusKind::Mixed, "mixed"}, std::pair{CorpusKind::Soup, "soup"}}) {
        const std::string suffix = std::string("/") + name + "/" + corpusName;
        const auto add = [](const std::string& full, auto fn, CorpusKind k) {
            benchmark::RegisterBenchmark(full.c_str(), fn, k)->Unit(benchmark::kMillisecond);
        };
        add("Ours8" + suffix, Ours<mode, char>, kind);
        add("Pcre8" + suffix, Pcre<mode, char>, kind);
        add("Ours16" + suffix, Ours<mode, char16_t>, kind);
        add("Pcre16" + suffix, Pcre<mode, char16_t>, kind);
    }
}

// The cells gap's worst case, for cells alone and without PCRE2: its [^>]* reads a tag left
// open on to the end of the text, again for every address, and a long comment left open
// overflows its JIT stack.
void registerUnclosed()
{
    for (const auto& [kind, corpusName] :
         {std::pair{CorpusKind::Comments, "comments"}, std::pair{CorpusKind::Tags, "tags"}}) {
        const std::string suffix = std::string("/cells/") + corpusName;
        benchmark::RegisterBenchmark(("Ours8" + suffix).c_str(), Ours<Mode::Cells, char>, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Ours16" + suffix).c_str(), Ours<Mode::Cells, char16_t>, kind)
            ->Unit(benchmark::kMillisecond);
    }
}

int main(int argc, char** argv)
{
    registerMode<Mode::Classic>("classic");
    registerMode<Mode::Strict>("strict");
    registerMode<Mode::Cells>("cells");
    registerUnclosed();
    benchmark::RegisterBenchmark("Search16/cells/mixed", Search16, CorpusKind::Mixed)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Search16/classic/mixed", SearchClassic16, CorpusKind::Mixed)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Decode16/decode/mixed", Decode16, CorpusKind::Mixed)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Decode16/decode/hidden", DecodeHidden)
        ->Unit(benchmark::kMillisecond);
    for (const auto& [kind, corpusName] :
         {std::pair{CorpusKind::Mixed, "mixed"}, std::pair{CorpusKind::Soup, "soup"}}) {
        benchmark::RegisterBenchmark((std::string("Extract16/classic/") + corpusName).c_str(),
                                     Extract16, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Memchr/-/") + corpusName).c_str(), Memchr, kind)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
