// A file of any bytes scanned a chunk at a time, with chunks from the smallest the scanner takes
// up and with its own: in each mode the same finds in the same order, and as many, as one
// search over the whole text read as ISO-8859-1. A difference ends the run.
#include "base/FileDescriptor.h"
#include "match/FileScanner.h"
#include "match/FindSink.h"
#include "match/SearchText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace quarrix;

namespace {

// Every find, as the characters it was written in.
class Finds : public FindSink {
public:
    bool write(std::string_view find) override
    {
        std::u16string wide;
        for (const char c : find)
            wide += static_cast<char16_t>(static_cast<unsigned char>(c));
        finds.push_back(wide);
        return true;
    }
    bool writeWide(std::u16string_view find) override
    {
        finds.emplace_back(find);
        return true;
    }

    std::vector<std::u16string> finds;
};

// The file the scanner reads: one in memory, rewritten for each input.
int file()
{
    static const int fd = memfd_create("scan", 0);
    if (fd < 0)
        std::abort();
    return fd;
}

std::vector<std::u16string> scanned(FileScanner& scanner, std::string_view bytes)
{
    const int fd = file();
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    FileDescriptor in = FileDescriptor::borrowed(fd, "scan");
    Finds sink;
    if (scanner.scan(in, sink) != sink.finds.size())
        std::abort();
    return std::move(sink.finds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte: the chunk, from the scanner's least up.
    const std::size_t chunk = data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::u16string text;
    for (const char c : bytes)
        text += static_cast<char16_t>(static_cast<unsigned char>(c));

    for (const MatchMode mode : {MatchMode::Classic, MatchMode::Strict, MatchMode::Cells}) {
        Finds whole;
        if (searchText(text, mode, whole) != whole.finds.size())
            std::abort();
        FileScanner small(mode, chunk);
        if (scanned(small, bytes) != whole.finds)
            std::abort();
        static FileScanner own[] = {FileScanner(MatchMode::Classic), FileScanner(MatchMode::Strict),
                                    FileScanner(MatchMode::Cells)};
        if (scanned(own[static_cast<int>(mode)], bytes) != whole.finds)
            std::abort();
    }
    return 0;
}
