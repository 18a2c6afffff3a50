#include "harvest/ParallelHarvest.h"

#include "harvest/LineEnd.h"
#include "http/Address.h"
#include "http/CookieStore.h"
#include "http/HttpError.h"
#include "lists/Lines.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace quarrix {

struct ParallelHarvest::Line {
    enum class State {
        Waiting,  // to be fetched
        Fetching, // by one of the threads
        Done,     // fetched, failed, or could not be read or resolved
        Dropped,  // its fetch was cut short by stop: not done
    };
    QString text; // as read from the list
    std::optional<Address> address;
    LineOutcome outcome;
    QString page;
    State state = State::Waiting;
};

namespace {

// Fetches to the same host and port count together against the cap.
QString hostKey(const Address& a)
{
    return a.host.toLower() + u':' + QString::number(a.port);
}

} // namespace

ParallelHarvest::ParallelHarvest(HttpClientOptions options, int jobs, int perHost,
                                 PageReading reading)
    : options_(std::move(options)), jobs_(std::max(1, jobs)), perHost_(std::max(1, perHost)),
      reading_(std::move(reading))
{
    // One jar for the run, whichever client a page comes by.
    if (!options_.cookies)
        options_.cookies = std::make_shared<CookieStore>();
}

ParallelHarvest::~ParallelHarvest() = default;

void ParallelHarvest::stop()
{
    stopped_ = true;
    std::lock_guard lock(mutex_);
    for (HttpClient* client : clients_)
        client->cancel();
    changed_.notify_all();
}

bool ParallelHarvest::pickLine(HttpClient& client, QString& current, std::size_t& picked)
{
    std::unique_lock lock(mutex_);
    while (true) {
        if (stopped_)
            return false;
        // The earliest line of a host this client is connected to, or of one that has room
        // for another connection. An idle kept-alive connection counts against the cap too.
        bool waiting = false;
        std::optional<std::size_t> best;
        for (auto& [key, host] : hosts_) {
            if (host.waiting.empty())
                continue;
            waiting = true;
            const bool room = key == current || host.holders < perHost_;
            if (room && (!best || host.waiting.front() < *best))
                best = host.waiting.front();
        }
        if (!waiting)
            return false;
        if (best) {
            const QString key = hostKey(*lines_[*best].address);
            if (key != current) {
                // The old connection goes before its place is given up.
                client.disconnect();
                if (!current.isEmpty()) {
                    --hosts_[current].holders;
                    changed_.notify_all();
                }
                ++hosts_[key].holders;
                current = key;
            }
            hosts_[key].waiting.pop_front();
            ++inFlight_;
            lines_[*best].state = Line::State::Fetching;
            picked = *best;
            return true;
        }
        // Every waiting line's host has all its connections: wait for a change.
        changed_.wait(lock);
    }
}

void ParallelHarvest::fetchLines(HttpClient& client)
{
    std::size_t index = 0;
    QString host;
    while (pickLine(client, host, index)) {
        Line& line = lines_[index];
        const auto started = LineClock::now();
        QString page;
        QString reason;
        bool ok = false;
        try {
            page = client.fetch(*line.address);
            ok = true;
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
        std::lock_guard lock(mutex_);
        line.outcome.ok = ok;
        line.outcome.reason = reason;
        noteFetch(line.outcome, client);
        noteTime(line.outcome, started);
        line.page = std::move(page);
        // A fetch that stop cut short did not end: the run stops before its line.
        line.state = !ok && stopped_ ? Line::State::Dropped : Line::State::Done;
        --inFlight_;
        ++finished_;
        changed_.notify_all();
    }
    // A client that is done gives its connection's place to the others.
    std::lock_guard lock(mutex_);
    client.disconnect();
    if (!host.isEmpty())
        --hosts_[host].holders;
    changed_.notify_all();
}

bool ParallelHarvest::run(Lines& sites, FindSink& results, HarvestObserver* observer)
{
    const int count = sites.count();
    {
        std::lock_guard lock(mutex_);
        lines_.assign(static_cast<std::size_t>(count), Line{});
        hosts_.clear();
        inFlight_ = 0;
        finished_ = 0;
    }
    // Read and resolved in line order first, exactly as one line after another would be.
    LineResolver resolver;
    for (int i = 0; i < count; ++i) {
        Line& line = lines_[static_cast<std::size_t>(i)];
        line.outcome.index = i;
        try {
            line.text = sites.line(i);
            line.outcome.address = line.text;
            line.address = resolver.next(line.text);
            line.outcome.address = line.address->toString();
            hosts_[hostKey(*line.address)].waiting.push_back(static_cast<std::size_t>(i));
        } catch (const std::exception& e) {
            line.outcome.reason = QString::fromUtf8(e.what());
            line.state = Line::State::Done;
        }
    }

    std::vector<std::thread> threads;
    const int threadCount = std::min(jobs_, count);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([this] {
            HttpClient client(options_);
            {
                std::lock_guard lock(mutex_);
                clients_.push_back(&client);
            }
            if (stopped_)
                client.cancel();
            fetchLines(client);
            std::lock_guard lock(mutex_);
            clients_.erase(std::find(clients_.begin(), clients_.end(), &client));
        });
    }

    // The pages go out in line order as soon as they and the lines before them are done.
    HarvestProgress where;
    where.count = count;
    int seen = -1;
    int next = 0;
    while (next < count) {
        Line* line = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return lines_[static_cast<std::size_t>(next)].state == Line::State::Done ||
                       stopped_ || finished_ != seen;
            });
            where.inFlight = inFlight_;
            seen = finished_;
            if (lines_[static_cast<std::size_t>(next)].state == Line::State::Done)
                line = &lines_[static_cast<std::size_t>(next)];
            else if (stopped_)
                break;
        }
        if (!line) {
            if (observer)
                observer->progress(where);
            continue;
        }
        LineOutcome& outcome = line->outcome;
        if (observer)
            observer->lineStarted(next, count, line->text, outcome.address);
        // Pages done before a stop still reach the results, whole: no stop here.
        endLine(outcome, line->page, results, observer, {}, reading_);
        line->page.clear();
        line->page.squeeze();
        ++where.done;
        where.failed += outcome.ok ? 0 : 1;
        where.finds += outcome.finds;
        if (observer)
            observer->progress(where);
        ++next;
    }
    for (std::thread& t : threads)
        t.join();
    return next == count && !stopped_;
}

} // namespace quarrix
