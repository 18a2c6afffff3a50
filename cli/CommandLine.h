#pragma once

#include <string>
#include <vector>

namespace quarrix {

// What the command line of quarrix-harvest asks for.
struct CommandLine {
    enum class Action { Harvest, Scan, Help, Version };
    Action action = Action::Harvest;
    bool quiet = false;
    // SITES_FILE for a harvest, the FILEs for a scan.
    std::vector<std::string> operands;
};

// A command line that cannot be used; the message names what is wrong ("unrecognized option
// '--frob'").
struct UsageError {
    std::string message;
};

// Reads the arguments (without the program's name): options in any order, short ones
// bundled, "--" ends the options, "-" alone is an operand. Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text of --help.
const char* helpText();

} // namespace quarrix
