#pragma once

#include "check/JudgeEcho.h"
#include "check/JudgeUrl.h"
#include "check/Protocol.h"
#include "check/ProxyAddress.h"
#include "match/MatchMode.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarrix {

// How each find is printed.
enum class OutputFormat { Plain, Url, Csv, Json };

// What the command line of quarrix-harvest asks for. The defaults are the window's run.
struct CommandLine {
    enum class Action {
        Harvest,
        Scan,
        CheckList,
        Recheck,
        Export,
        PoolStats,
        Serve,
        JudgeServer,
        Help,
        Version
    };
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
    std::string sources;                  // a sources file, harvested in place of SITES_FILE
    std::string cache;                    // a directory of the sources' last answers, or empty
    int cacheMaxMb = 256;                 // the cache's size, the oldest entries dropped past it

    // Finding and printing (a harvest and a scan).
    MatchMode match = MatchMode::Classic;
    bool unique = false;
    OutputFormat format = OutputFormat::Plain;

    // Checking the finds (after a harvest or a scan with --check; or a list of them).
    bool check = false;
    std::string checkList;         // FILE or "-", with Action::CheckList
    std::optional<JudgeUrl> judge; // the judge's URL
    std::vector<Protocol> protocols{Protocol::Http};
    bool protocolsGiven = false; // --protocols was given
    int checkJobs = 256;
    double checkTimeout = 5;      // seconds, for each attempt
    std::string checkReport;      // a file for one row per attempt, or empty
    bool checkPrivate = false;    // loopback, private and reserved finds checked too
    bool detectProtocols = false; // --protocols auto: each find's own protocol found out
    // The judge's key: read to check signatures, or read or made by the judge server.
    std::string judgeKey;
    int confirm = 0;                    // more requests a live find must pass
    bool integrity = false;             // the judge's page fetched through every live find
    bool dropAltered = false;           // finds that altered it not printed
    std::vector<std::string> geoip;     // MaxMind-format databases
    std::vector<Anonymity> anonymity;   // printed only these; empty: any
    std::optional<long long> maxMs;     // printed only as fast
    std::vector<std::string> countries; // printed only these ISO codes, upper case
    std::string outputDir;              // where the sorted files go at the end, or empty
    std::string pool; // the SQLite file finds and checks are recorded in, or empty

    // The pool: re-checked (Action::Recheck) or exported (Action::Export).
    int forgetAfterDays = 7;               // entries without a live check as long are removed
    std::optional<long long> recheckLimit; // at most this many checks
    bool live = false;                     // exported only when the last check was live
    std::optional<double> minUptime;       // share of live ones of the last ten checks
    std::optional<long long> seenWithin;   // seconds: found in a source since

    // The rotating proxy server, with Action::Serve: --serve [ADDRESS:]PORT.
    std::string serveAddress = "127.0.0.1";
    std::uint16_t servePort = 0;
    std::string rotate = "round-robin";
    int retries = 3;
    int rotateEvery = 0;         // requests on a kept-alive HTTP connection before a new upstream
    int serveMaxClients = 1024;  // kept under the open-file limit
    int servePerClient = 256;    // connections from one address at once
    double upstreamTimeout = 10; // seconds
    std::optional<ProxyCredentials> serveAuth;
    bool verbose = false;      // a line a client connection on standard error
    double recheckEvery = 300; // seconds between re-checks of the benched upstreams
    // The server's status and API, --serve-api [ADDRESS:]PORT; none when serveApi is false.
    bool serveApi = false;
    std::string serveApiAddress = "127.0.0.1";
    std::uint16_t serveApiPort = 0;
    // Host names the API answers besides its own address and localhost: --serve-api-host.
    std::vector<std::string> serveApiHosts;
    // Where the judge server listens, with Action::JudgeServer: --judge-server [ADDRESS:]PORT.
    std::string judgeAddress = "127.0.0.1";
    std::uint16_t judgePort = 0; // 0: one the system picks
    int judgePerClient = 256;    // connections the judge serves from one address at once
};

// A command line that cannot be used; the message names what is wrong ("unrecognized option
// '--frob'"). With hint, the message is followed by a pointer to --help.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message, bool hint = true)
        : std::runtime_error(message), hint_(hint)
    {
    }
    bool hint() const { return hint_; }

private:
    bool hint_;
};

// Reads the arguments (without the program's name): options in any order, a later one
// overriding an earlier one, short ones bundled, a value after "=" or as the next argument,
// "--" ends the options, "-" alone is an operand. Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string helpText();

} // namespace quarrix
