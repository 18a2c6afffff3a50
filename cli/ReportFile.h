#pragma once

#include <cstdio>
#include <string>

namespace quarrix {

// A tab-separated report written row by row: created with its header row at once, so that a
// name that cannot be written fails before the work it reports on.
class ReportFile {
public:
    // Throws Failure(path, the system's reason) when the file cannot be created.
    ReportFile(const std::string& path, const char* header);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    std::FILE* file() const { return file_; }
    // Writes out what is left and closes the file; throws Failure(path, the system's reason)
    // when not all of it could be written.
    void finish();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The text as one field: no tab or line break of it splits the row.
std::string reportField(std::string text);

} // namespace quarrix
