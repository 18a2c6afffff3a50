#include "cli/ScanCommand.h"

#include "base/Failure.h"
#include "cli/Message.h"
#include "cli/OutputBuffer.h"
#include "cli/PooledFinds.h"
#include "match/FileScanner.h"

#include <optional>

namespace quarrix {

int runScan(const std::vector<std::string>& files, const FindOptions& options, std::FILE* out,
            std::FILE* err, const std::string& poolPath)
{
    std::optional<ProxyPool> pool;
    try {
        if (!poolPath.empty())
            pool.emplace(poolPath);
    } catch (const Failure& f) {
        tell(err, f.what());
        return 2;
    }
    OutputBuffer output(out);
    FindWriter finds(output, options);
    std::optional<PooledFinds> pooled;
    if (pool)
        pooled.emplace(&finds, *pool, [] {});
    const bool all =
        scanFiles(files, options.match, pooled ? static_cast<FindSink&>(*pooled) : finds,
                  [&](const Failure& f) {
                      // What was found before it comes first.
                      output.flush();
                      tell(err, f.what());
                  });
    int status = all ? 0 : 2;
    if (!output.flush() && status == 0) {
        tell(err, output.failure().what());
        status = 2;
    }
    try {
        if (pooled)
            pooled->finish();
    } catch (const Failure& f) {
        tell(err, f.what());
        status = 2;
    }
    return status;
}

} // namespace quarrix
