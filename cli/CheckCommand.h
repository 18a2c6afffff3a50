#pragma once

#include "check/Protocol.h"
#include "check/ProxyAddress.h"
#include "cli/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

// Checks finds through the judge of line and prints the live ones to out, in the order of the
// finds, in line's format: the distinct finds of a harvest or a scan (line.check), or the
// ip:port lines of line.checkList. The judge is asked first, directly, for the requester's
// own address. Progress goes to err when `progress` is set. Ctrl-C and SIGTERM end the check
// at once and print the live ones found so far. Returns the exit status: 0 when every find
// was checked, 2 when a file cannot be read or written or the judge cannot be used, 128 and
// the signal's number after a signal.
int runCheck(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err);

// A live attempt of a check, with what a pool would keep of it.
struct LiveAttempt {
    ProxyAddress address;
    Protocol protocol = Protocol::Http;
    std::optional<ProxyCredentials> login;
    std::int64_t milliseconds = 0;
    std::string anonymity;
    std::string exit;
    std::string country; // of the exit, when a database gave it
    std::optional<std::int64_t> asn;
    std::optional<bool> altered; // when the page was fetched
};

// The same check, its live attempts also handed back in live, in the order they ended (all of
// them: line's filters choose only what is printed).
int runCheck(const CommandLine& line, bool progress, std::FILE* out, std::FILE* err,
             std::vector<LiveAttempt>& live);

// Runs a judge at line.judgeAddress and line.judgePort, prints its URL to out, and serves until
// Ctrl-C or SIGTERM. Returns 0, or 2 when it cannot listen there.
int runJudgeServer(const CommandLine& line, std::FILE* out, std::FILE* err);

} // namespace quarrix
