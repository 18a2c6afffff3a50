#pragma once

#include "check/ProxyChecker.h"
#include "cli/CommandLine.h"
#include "cli/OutputBuffer.h"
#include "cli/RecordFormat.h"
#include "cli/SortedFiles.h"
#include "geo/GeoDatabases.h"
#include "pipeline/FindsToCheck.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quarrix {

// What the databases say of where a live attempt exits: its exit, else its find's address.
GeoFacts exitFacts(const GeoDatabases& geo, const CheckAttempt& attempt, const ProxyAddress& find);

// Which live attempts are printed, and what their records hold.
struct LiveOptions {
    std::vector<Anonymity> anonymity;   // only these; empty: any
    std::optional<std::int64_t> maxMs;  // only as fast
    bool dropAltered = false;           // not those whose page came back altered
    std::vector<std::string> countries; // only these, by the exit's country
    CheckedColumns columns;
    SortedFiles* files = nullptr; // also gets every printed record
};

// Prints the live finds of a check in the order of the finds, whatever order their attempts
// end in: a find as soon as all its attempts and those of every find before it have ended.
// plain prints ip:port once for a find live by any protocol; url protocol://ip:port for each
// live protocol; csv (after a header) and json a record for each live protocol, with its
// source, protocol, anonymity, milliseconds and exit. A live attempt the options filter out
// is not printed, as if it were not live.
class LiveWriter {
public:
    // onWriteFailure is called once the output cannot be written: no check is worth going
    // on with then.
    LiveWriter(OutputBuffer& out, OutputFormat format, const FindsToCheck& finds,
               const std::vector<Protocol>& protocols, std::function<void()> onWriteFailure = {},
               LiveOptions options = {});

    // When finds are checked by jobs: how many attempts each one ends after.
    void expectAttempts(std::vector<std::uint8_t> perFind) { expected_ = std::move(perFind); }
    // geo: what the databases say of a live attempt's exit (exitFacts), when they were given.
    void attemptDone(const CheckAttempt& attempt, GeoFacts geo = {});
    // After a stop: the live ones known so far, in order, though attempts before them are
    // still open.
    void printKnown();
    int live() const { return live_; }

private:
    struct Live {
        CheckAttempt attempt;
        GeoFacts geo;
    };
    bool wanted(const CheckAttempt& attempt, const GeoFacts& geo) const;
    void print(std::size_t find, std::vector<Live>& attempts);

    void flush();

    OutputBuffer& out_;
    std::function<void()> onWriteFailure_;
    RecordFormat format_;
    const FindsToCheck& finds_;
    std::vector<Protocol> protocols_;
    LiveOptions options_;
    std::vector<std::uint8_t> ended_;                  // attempts ended, a find
    std::vector<std::uint8_t> expected_;               // of each find; empty: every protocol
    std::map<std::size_t, std::vector<Live>> waiting_; // live attempts not printed yet
    std::size_t next_ = 0;                             // the first find not printed
    int live_ = 0;                                     // finds live by any protocol
    std::string line_;
};

} // namespace quarrix
