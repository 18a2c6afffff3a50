#pragma once

#include "check/ProxyChecker.h"
#include "cli/RecordFormat.h"
#include "geo/GeoDatabases.h"

#include <string>
#include <vector>

namespace quarrix {

// A live attempt as the files of a check show it.
struct SortedRecord {
    std::string shown;   // the find as given, with its credentials
    std::string address; // a.b.c.d:port
    ProxyCredentials login;
    bool hasLogin = false;
    std::string source;
    CheckAttempt attempt;
    GeoFacts geo;
};

// The files of a check's live finds in a directory, each sorted fastest first (the finds'
// order among equals): http.txt, https.txt, socks4.txt and socks5.txt (the find a line),
// all.txt (protocol://find), proxies.csv and proxies.json (a JSON array of the records).
// Each file is written whole under another name and then renamed over its own, so that a
// reader sees the old file or the new, never a part; a protocol without live finds gets an
// empty file, so that no file of an earlier run is left to be taken for this one's. Files
// that hold a password are readable by their owner alone; the others as the umask says.
class SortedFiles {
public:
    // Makes the directory when it is missing (not its parents); throws Failure(dir, reason).
    SortedFiles(std::string dir, CheckedColumns columns);

    void add(SortedRecord record);
    // Throws Failure(path, reason).
    void write();

private:
    void writeFile(const std::string& name, const std::string& text, unsigned mode) const;

    std::string dir_;
    unsigned umask_ = 022;
    CheckedColumns columns_;
    std::vector<SortedRecord> records_;
};

} // namespace quarrix
