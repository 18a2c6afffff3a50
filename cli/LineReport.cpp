#include "LineReport.h"

#include "ListFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace quarrix {

namespace {

// A field never holds the separators of the format.
QByteArray field(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return bytes;
}

} // namespace

LineReport::LineReport(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        throw FileError(reason.toStdString(), QFile::decodeName(path.c_str()), reason);
    }
    std::fputs("line\taddress\tresult\tstatus\tbytes\tfinds\tms\n", file_);
}

LineReport::~LineReport()
{
    if (file_)
        std::fclose(file_);
}

void LineReport::row(const LineOutcome& o)
{
    const QByteArray status = o.ok ? QByteArray::number(o.status) : field(o.reason);
    std::fprintf(file_, "%d\t%s\t%s\t%s\t%lld\t%d\t%lld\n", o.index + 1,
                 field(o.address).constData(), o.ok ? "ok" : "failed", status.constData(),
                 static_cast<long long>(o.bodyBytes), o.finds,
                 static_cast<long long>(o.milliseconds));
}

std::string LineReport::finish()
{
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && closed)
        return {};
    return std::strerror(written ? errno : error);
}

} // namespace quarrix
