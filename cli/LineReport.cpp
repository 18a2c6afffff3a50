#include "cli/LineReport.h"

#include <algorithm>

namespace quarrix {

LineReport::LineReport(const std::string& path, SourceYield* yield, bool afterCheck)
    : file_(path, "line\taddress\tresult\tstatus\tbytes\tfinds\tms\tdistinct\tnew\tlive"),
      yield_(yield), afterCheck_(afterCheck)
{
}

LineReport::~LineReport()
{
    for (const Row& r : rows_)
        write(r, nullptr);
}

void LineReport::row(const LineOutcome& outcome)
{
    Row r{outcome, {}};
    // A failed line searched nothing: the tally is of the last line that did.
    if (yield_)
        r.tally = outcome.ok ? yield_->take() : yield_->none();
    if (afterCheck_)
        rows_.push_back(std::move(r));
    else
        write(r, nullptr);
}

void LineReport::finish(const std::unordered_set<std::uint64_t>* live)
{
    for (const Row& r : rows_)
        write(r, live);
    rows_.clear();
    file_.finish();
}

void LineReport::write(const Row& r, const std::unordered_set<std::uint64_t>* live)
{
    const LineOutcome& o = r.outcome;
    const std::string status =
        o.ok ? std::to_string(o.status) : reportField(o.reason.toUtf8().toStdString());
    const char* result = !o.ok ? "failed" : o.cached ? "cached" : "ok";
    const std::string fresh = r.tally.fresh ? std::to_string(*r.tally.fresh) : "";
    std::string alive;
    if (live)
        alive =
            std::to_string(std::count_if(r.tally.keys.begin(), r.tally.keys.end(),
                                         [live](std::uint64_t k) { return live->contains(k); }));
    std::fprintf(file_.file(), "%d\t%s\t%s\t%s\t%lld\t%d\t%lld\t%d\t%s\t%s\n", o.index + 1,
                 reportField(o.address.toUtf8().toStdString()).c_str(), result, status.c_str(),
                 static_cast<long long>(o.bodyBytes), o.finds,
                 static_cast<long long>(o.milliseconds), r.tally.distinct, fresh.c_str(),
                 alive.c_str());
}

} // namespace quarrix
