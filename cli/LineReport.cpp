#include "cli/LineReport.h"

namespace quarrix {

LineReport::LineReport(const std::string& path)
    : file_(path, "line\taddress\tresult\tstatus\tbytes\tfinds\tms")
{
}

void LineReport::row(const LineOutcome& o)
{
    const std::string status =
        o.ok ? std::to_string(o.status) : reportField(o.reason.toUtf8().toStdString());
    std::fprintf(file_.file(), "%d\t%s\t%s\t%s\t%lld\t%d\t%lld\n", o.index + 1,
                 reportField(o.address.toUtf8().toStdString()).c_str(), o.ok ? "ok" : "failed",
                 status.c_str(), static_cast<long long>(o.bodyBytes), o.finds,
                 static_cast<long long>(o.milliseconds));
}

} // namespace quarrix
