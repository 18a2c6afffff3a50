#pragma once

#include "cli/CommandLine.h"
#include "sources/SourceFile.h"

#include <cstdio>
#include <vector>

namespace quarrix {

class Lines;

// What a harvest of the command line works through: the lines of SITES_FILE, read as the
// window's Open reads a file; or the addresses of the --sources file, in their order, with what
// each line says of its source in kinds. False, with the reason told on err (a sources file's
// line named by its number), when the file cannot be read.
bool readHarvestLines(const CommandLine& line, Lines& sites, std::vector<SourceKind>& kinds,
                      std::FILE* err);

} // namespace quarrix
