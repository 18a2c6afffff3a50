#include "cli/ReportFile.h"

#include "lists/ListFile.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

namespace quarrix {

ReportFile::ReportFile(const std::string& path, const char* header)
{
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        throw FileError(reason.toStdString(), QFile::decodeName(path.c_str()), reason);
    }
    std::fputs(header, file_);
    std::fputc('\n', file_);
}

ReportFile::~ReportFile()
{
    if (file_)
        std::fclose(file_);
}

std::string ReportFile::finish()
{
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && closed)
        return {};
    return std::strerror(written ? errno : error);
}

std::string reportField(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace quarrix
