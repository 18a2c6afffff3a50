// Writes generated pages for the benchmarks.
//   quarrix-corpus mixed|soup MEGABYTES FILE      one file of about that size
//   quarrix-corpus pages COUNT KILOBYTES DIR      COUNT pages p0000.html... of about that size
//   quarrix-corpus finds COUNT REPEATS FILE       COUNT finds one a line, REPEATS percent of
//                                                 them a find of an earlier line
#include "bench/Corpus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

bool writeFile(const std::string& path, const std::string& text)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

// Random finds, a.b.c.d:port, each new one drawn afresh (two alike are as good as never drawn)
// and each repeat one of the finds before it.
bool writeFinds(unsigned long count, unsigned repeats, const char* path)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    std::mt19937_64 rng(31);
    std::vector<std::uint64_t> seen;
    seen.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        std::uint64_t find;
        if (!seen.empty() && rng() % 100 < repeats) {
            find = seen[rng() % seen.size()];
        } else {
            find = (rng() & 0xFFFFFFFF) << 16 | (1 + rng() % 65535);
            seen.push_back(find);
        }
        std::fprintf(out, "%u.%u.%u.%u:%u\n", unsigned(find >> 40 & 255),
                     unsigned(find >> 32 & 255), unsigned(find >> 24 & 255),
                     unsigned(find >> 16 & 255), unsigned(find & 0xFFFF));
    }
    if (std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "finds") == 0)
        return writeFinds(std::strtoul(argv[2], nullptr, 10),
                          static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)), argv[4])
                   ? 0
                   : 1;
    using quarrix::bench::CorpusKind;
    using quarrix::bench::makeCorpus;
    if (argc == 5 && std::strcmp(argv[1], "pages") == 0) {
        const unsigned long count = std::strtoul(argv[2], nullptr, 10);
        const std::size_t bytes = std::strtoul(argv[3], nullptr, 10) << 10;
        for (unsigned long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/p%04lu.html", i);
            std::string page = makeCorpus(CorpusKind::Mixed, bytes, static_cast<unsigned>(100 + i));
            page.resize(bytes); // pages end where they should, with a line break
            page.back() = '\n';
            if (!writeFile(argv[4] + std::string(name), page))
                return 1;
        }
        return 0;
    }
    if (argc == 4 && (std::strcmp(argv[1], "mixed") == 0 || std::strcmp(argv[1], "soup") == 0)) {
        const CorpusKind kind =
            std::strcmp(argv[1], "mixed") == 0 ? CorpusKind::Mixed : CorpusKind::Soup;
        const std::size_t bytes = std::strtoul(argv[2], nullptr, 10) << 20;
        return writeFile(argv[3], makeCorpus(kind, bytes, 11)) ? 0 : 1;
    }
    std::fputs("usage: quarrix-corpus mixed|soup MEGABYTES FILE\n"
               "       quarrix-corpus pages COUNT KILOBYTES DIR\n"
               "       quarrix-corpus finds COUNT REPEATS FILE\n",
               stderr);
    return 2;
}
