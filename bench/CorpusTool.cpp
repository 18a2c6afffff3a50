// Writes a generated corpus to a file: quarrix-corpus mixed|soup MEGABYTES FILE
#include "Corpus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "mixed") != 0 && std::strcmp(argv[1], "soup") != 0)) {
        std::fputs("usage: quarrix-corpus mixed|soup MEGABYTES FILE\n", stderr);
        return 2;
    }
    using quarrix::bench::CorpusKind;
    const CorpusKind kind =
        std::strcmp(argv[1], "mixed") == 0 ? CorpusKind::Mixed : CorpusKind::Soup;
    const std::size_t bytes = std::strtoul(argv[2], nullptr, 10) << 20;
    const std::string text = quarrix::bench::makeCorpus(kind, bytes, 11);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
