#pragma once

#include "harvest/HarvestObserver.h"
#include "harvest/PageReading.h"
#include "http/HttpClient.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace quarrix {

class FindSink;
class Lines;

// A harvest that fetches several lines at once. The lines are read and resolved in their
// order first, exactly as a run one line at a time resolves them; then up to `jobs` fetches
// run at once, at most `perHost` of them to one host and port, each on a client of its own
// that shares the run's cookies. The finds reach results in line order, page after page: a
// page as soon as it and every line before it are done, so the results are those of a run one
// line at a time. The observer hears of the lines in their order too. Pages are read as reading
// says.
class ParallelHarvest {
public:
    ParallelHarvest(HttpClientOptions options, int jobs, int perHost, PageReading reading = {});
    ~ParallelHarvest();
    ParallelHarvest(const ParallelHarvest&) = delete;
    ParallelHarvest& operator=(const ParallelHarvest&) = delete;

    // One pass over the sites list. True when every line was worked (no stop).
    bool run(Lines& sites, FindSink& results, HarvestObserver* observer = nullptr);

    // From any thread: every fetch in flight fails at once and no other starts. The pages
    // done before, up to the first line not done, still reach the results.
    void stop();

private:
    struct Line;
    struct Host {
        std::deque<std::size_t> waiting; // its lines not fetched yet, in line order
        int holders = 0;                 // clients whose connection goes to it
    };

    void fetchLines(HttpClient& client);
    // The next line for a client whose connection goes to `host` (empty: none).
    bool pickLine(HttpClient& client, QString& host, std::size_t& picked);

    HttpClientOptions options_;
    int jobs_;
    int perHost_;
    PageReading reading_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
    std::map<QString, Host> hosts_;
    std::vector<HttpClient*> clients_; // of the fetching threads, for stop
    std::atomic<bool> stopped_ = false;
    int inFlight_ = 0;
    int finished_ = 0; // fetches ended, to wake the one who shows progress
};

} // namespace quarrix
