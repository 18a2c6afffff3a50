#include "cli/ScanCommand.h"

#include "base/Failure.h"
#include "cli/Message.h"
#include "cli/OutputBuffer.h"
#include "match/FileScanner.h"

namespace quarrix {

int runScan(const std::vector<std::string>& files, const FindOptions& options, std::FILE* out,
            std::FILE* err)
{
    OutputBuffer output(out);
    FindWriter finds(output, options);
    const bool all = scanFiles(files, options.match, finds, [&](const Failure& f) {
        // What was found before it comes first.
        output.flush();
        tell(err, f.what());
    });
    int status = all ? 0 : 2;
    if (!output.flush() && status == 0) {
        tell(err, output.failure().what());
        status = 2;
    }
    return status;
}

} // namespace quarrix
