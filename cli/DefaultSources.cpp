#include "cli/DefaultSources.h"

#include <filesystem>
#include <system_error>

namespace quarrix {

std::string defaultSourcesFile()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside =
            program.parent_path().parent_path() / "share" / "quarrix" / "sources.txt";
        if (std::filesystem::is_regular_file(beside, error))
            return beside.string();
    }
    return QUARRIX_SOURCES_FILE;
}

} // namespace quarrix
