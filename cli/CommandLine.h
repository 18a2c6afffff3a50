#pragma once

#include "MatchMode.h"

#include <optional>
#include <string>
#include <vector>

namespace quarrix {

// How each find is printed.
enum class OutputFormat { Plain, Url, Csv, Json };

// What the command line of quarrix-harvest asks for. The defaults are the window's run.
struct CommandLine {
    enum class Action { Harvest, Scan, Help, Version };
    Action action = Action::Harvest;
    bool quiet = false;
    // SITES_FILE for a harvest, the FILEs for a scan.
    std::vector<std::string> operands;

    // Fetching (a harvest only).
    bool https = false;
    bool insecure = false;
    bool follow = false;
    int jobs = 1;
    int perHost = 2;
    std::optional<double> connectTimeout; // seconds; none: as long as the system waits
    std::optional<double> timeout;        // seconds; none: the window's read time-out
    std::string report;                   // a file for one row per line, or empty

    // Finding and printing (a harvest and a scan).
    MatchMode match = MatchMode::Classic;
    bool unique = false;
    OutputFormat format = OutputFormat::Plain;
};

// A command line that cannot be used; the message names what is wrong ("unrecognized option
// '--frob'").
struct UsageError {
    std::string message;
};

// Reads the arguments (without the program's name): options in any order, a later one
// overriding an earlier one, short ones bundled, a value after "=" or as the next argument,
// "--" ends the options, "-" alone is an operand. Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text of --help.
const char* helpText();

} // namespace quarrix
