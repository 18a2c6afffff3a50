#include "cli/ReportFile.h"

#include "base/Failure.h"

#include <cerrno>

namespace quarrix {

ReportFile::ReportFile(const std::string& path, const char* header) : path_(path)
{
    file_ = std::fopen(path.c_str(), "w");
    if (!file_)
        throw Failure(path, systemReason(errno));
    std::fputs(header, file_);
    std::fputc('\n', file_);
}

ReportFile::~ReportFile()
{
    if (file_)
        std::fclose(file_);
}

void ReportFile::finish()
{
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed)
        throw Failure(path_, systemReason(written ? errno : error));
}

std::string reportField(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace quarrix
