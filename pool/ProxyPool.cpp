#include "pool/ProxyPool.h"

#include "base/Failure.h"
#include "pool/PoolDatabase.h"
#include "pool/PoolSchema.h"
#include "pool/RecentChecks.h"
#include "pool/Sqlite.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quarrix {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(kRecentChecks * kRecentItem == 80, "poolsql::kEntryChecked keeps 80 characters");

// The statements a run writes with, prepared once the tables are known to be there.
struct Statements {
    explicit Statements(SqliteDatabase& db)
        : addSource(db, poolsql::kAddSource), sourceId(db, poolsql::kSourceId),
          addFind(db, poolsql::kAddFind), findId(db, poolsql::kFindId),
          sighting(db, poolsql::kSighting), addEntry(db, poolsql::kAddEntry),
          entryId(db, poolsql::kEntryId), addCheck(db, poolsql::kAddCheck),
          entryChecked(db, poolsql::kEntryChecked), used(db, poolsql::kUsed)
    {
    }
    SqliteStatement addSource, sourceId, addFind, findId, sighting, addEntry, entryId, addCheck,
        entryChecked, used;
};

} // namespace

struct ProxyPool::Impl {
    Impl(const std::string& path, bool create) : owned(openPoolDatabase(path, create)), db(*owned)
    {
        s.emplace(db);
        writer = std::thread([this] { writeBatches(); });
    }

    // The batches handed over are written; the one being gathered is dropped.
    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        writer.join();
    }

    std::unique_ptr<SqliteDatabase> owned;
    SqliteDatabase& db;
    std::optional<Statements> s; // goes before db: its statements are of db
    struct FindRow {
        ProxyAddress address;
        std::optional<ProxyCredentials> login;
        std::string source;
        std::int64_t at = 0;
    };
    using Batch = std::vector<std::variant<FindRow, PoolOutcome, PoolUse>>;
    // The batch being gathered, in memory, by the thread that records.
    Batch pending;
    Clock::time_point begun;

    // Batches are written on a thread of their own, so that the one that records (a check's
    // event loop) never waits for the file; at most kWaiting wait to be written, so that memory
    // stays bounded and a recorder faster than the disk is slowed to its pace. Only the
    // writer touches the database once it runs.
    static constexpr std::size_t kWaiting = 16; // a burst of finds is taken in at once
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> handed;
    bool writing = false;
    bool closing = false;
    std::exception_ptr failure; // the first batch that failed; every later call throws it
    std::thread writer;         // last: it goes first, while all it uses is still there

    // Of the writer alone.
    std::string lastSource;
    std::int64_t lastSourceId = 0;

    void added()
    {
        if (pending.size() == 1)
            begun = Clock::now();
        if (pending.size() >= static_cast<std::size_t>(kBatchRows) ||
            Clock::now() - begun >= kBatchAge)
            hand();
    }

    // Hands the batch being gathered to the writer. Throws the failure of an earlier batch.
    void hand()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return handed.size() < kWaiting || failure; });
        if (failure)
            std::rethrow_exception(failure);
        if (pending.empty())
            return;
        handed.push_back(std::move(pending));
        pending = Batch();
        changed.notify_all();
    }

    // Hands the batch being gathered and waits until every one is written.
    void commit()
    {
        hand();
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return (handed.empty() && !writing) || failure; });
        if (failure)
            std::rethrow_exception(failure);
    }

    void writeBatches()
    {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return closing || !handed.empty(); });
            if (handed.empty())
                return;
            Batch batch = std::move(handed.front());
            handed.pop_front();
            writing = true;
            lock.unlock();
            std::exception_ptr failed;
            try {
                write(batch);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            writing = false;
            if (failed) {
                failure = failed;
                handed.clear(); // nothing after a lost batch is written: none is half there
            }
            changed.notify_all();
        }
    }

    // Writes a batch in one transaction: all of it or, when that fails, none.
    void write(const Batch& batch)
    {
        try {
            inTransaction(db, [&] {
                for (const auto& row : batch) {
                    if (const auto* f = std::get_if<FindRow>(&row))
                        writeFind(*f);
                    else if (const auto* o = std::get_if<PoolOutcome>(&row))
                        writeOutcome(*o);
                    else
                        writeUse(std::get<PoolUse>(row));
                }
            });
        } catch (...) {
            // The rows it made are gone with it.
            lastSourceId = 0;
            findIds.clear();
            entryIds.clear();
            throw;
        }
    }

    void writeFind(const FindRow& f)
    {
        const std::int64_t id = find(f.address, f.login ? &*f.login : nullptr, f.at);
        const std::int64_t from = source(f.source);
        s->sighting.bind(1, id).bind(2, from).bind(3, f.at).step();
        s->sighting.reset();
    }

    void writeOutcome(const PoolOutcome& o)
    {
        std::int64_t id = entry(find(o.address, nullptr, o.at), o.protocol, o.at);
        if (!summed(id, o)) {
            // Another run removed it meanwhile (a re-check forgetting it): made again.
            findIds.clear();
            entryIds.clear();
            id = entry(find(o.address, nullptr, o.at), o.protocol, o.at);
            if (!summed(id, o))
                throw Failure(db.path(), "a row just written is missing");
        }
        SqliteStatement& add = s->addCheck;
        add.bind(1, id).bind(2, o.at).bind(3, std::int64_t{o.live ? 1 : 0});
        if (!o.live)
            add.bind(4, o.reason);
        add.bind(5, o.milliseconds);
        if (o.live)
            add.bind(6, o.anonymity);
        if (!o.exit.empty())
            add.bind(7, o.exit);
        if (!o.country.empty())
            add.bind(8, o.country);
        add.bind(9, o.asn);
        if (o.altered)
            add.bind(10, std::int64_t{*o.altered ? 1 : 0});
        add.step();
        add.reset();
    }

    void writeUse(const PoolUse& u)
    {
        SqliteStatement& used = s->used;
        used.bind(1, std::int64_t{u.address.ip}).bind(2, std::int64_t{u.address.port});
        used.bind(3, std::string_view(protocolName(u.protocol)));
        used.bind(4, std::int64_t{u.failed ? 1 : 0}).bind(5, u.at);
        used.step();
        used.reset();
    }

    // The entry's summary, from the outcome's values; false when the entry is not there.
    bool summed(std::int64_t id, const PoolOutcome& o)
    {
        SqliteStatement& checked = s->entryChecked;
        checked.bind(1, id).bind(2, o.at).bind(3, std::int64_t{o.live ? 1 : 0});
        checked.bind(4, recentItem(o.live, o.milliseconds));
        if (o.live) {
            checked.bind(5, o.anonymity);
            if (!o.exit.empty())
                checked.bind(6, o.exit);
            if (!o.country.empty())
                checked.bind(7, o.country);
            checked.bind(8, o.asn);
            if (o.altered)
                checked.bind(9, std::int64_t{*o.altered ? 1 : 0});
        }
        checked.step();
        checked.reset();
        return db.changes() > 0;
    }

    // The id a query of one row finds, if any.
    static std::optional<std::int64_t> foundId(SqliteStatement& query)
    {
        const bool found = query.step();
        const std::optional<std::int64_t> id =
            found ? std::optional<std::int64_t>(query.integer(0)) : std::nullopt;
        query.reset();
        return id;
    }

    std::int64_t idOf(SqliteStatement& query)
    {
        const bool found = query.step();
        const std::int64_t id = found ? query.integer(0) : 0;
        query.reset();
        if (!found)
            throw Failure(db.path(), "a row just written is missing");
        return id;
    }

    std::int64_t source(std::string_view address)
    {
        if (lastSourceId != 0 && address == lastSource)
            return lastSourceId;
        s->addSource.bind(1, address).step();
        s->addSource.reset();
        lastSourceId = idOf(s->sourceId.bind(1, address));
        lastSource = address;
        return lastSourceId;
    }

    // A find's id, looked up once a run unless credentials come to be written: most finds are
    // known already, and their outcomes then write only the check and its summary.
    std::int64_t find(const ProxyAddress& address, const ProxyCredentials* login, std::int64_t at)
    {
        const std::uint64_t key = address.key();
        if (!login)
            if (const auto known = findIds.find(key); known != findIds.end())
                return known->second;
        const auto ask = [&]() -> SqliteStatement& {
            return s->findId.bind(1, std::int64_t{address.ip}).bind(2, std::int64_t{address.port});
        };
        std::optional<std::int64_t> id = login ? std::nullopt : foundId(ask());
        if (!id) {
            s->addFind.bind(1, std::int64_t{address.ip}).bind(2, std::int64_t{address.port});
            if (login)
                s->addFind.bind(3, login->user).bind(4, login->password);
            s->addFind.bind(5, at).step();
            s->addFind.reset();
            id = idOf(ask());
        }
        findIds[key] = *id;
        return *id;
    }

    std::int64_t entry(std::int64_t find, Protocol protocol, std::int64_t at)
    {
        const std::uint64_t key =
            static_cast<std::uint64_t>(find) << 3 | static_cast<std::uint64_t>(protocol);
        if (const auto known = entryIds.find(key); known != entryIds.end())
            return known->second;
        const auto ask = [&]() -> SqliteStatement& {
            return s->entryId.bind(1, find).bind(2, protocolName(protocol));
        };
        std::optional<std::int64_t> id = foundId(ask());
        if (!id) {
            s->addEntry.bind(1, find).bind(2, protocolName(protocol)).bind(3, at).step();
            s->addEntry.reset();
            id = idOf(ask());
        }
        entryIds[key] = *id;
        return *id;
    }

    // Ids known this run, by address and port, and by find and protocol; forgotten when a
    // batch fails, for its new rows are gone with it.
    std::unordered_map<std::uint64_t, std::int64_t> findIds;
    std::unordered_map<std::uint64_t, std::int64_t> entryIds;
};

ProxyPool::ProxyPool(const std::string& path, bool create)
    : d_(std::make_unique<Impl>(path, create))
{
}

// What was not handed to the writer is lost whole, as when the process is killed.
ProxyPool::~ProxyPool() = default;

void ProxyPool::recordFind(const ProxyAddress& address, const ProxyCredentials* login,
                           std::string_view source, std::int64_t at)
{
    d_->pending.emplace_back(
        Impl::FindRow{address, login ? std::optional<ProxyCredentials>(*login) : std::nullopt,
                      std::string(source), at});
    d_->added();
}

void ProxyPool::recordOutcome(const PoolOutcome& outcome)
{
    d_->pending.emplace_back(outcome);
    d_->added();
}

void ProxyPool::recordUse(const PoolUse& use)
{
    d_->pending.emplace_back(use);
    d_->added();
}

void ProxyPool::commit()
{
    d_->commit();
}

PoolOutcome poolOutcomeOf(const CheckAttempt& a, const ProxyAddress& address,
                          std::string_view country, std::optional<std::int64_t> asn)
{
    PoolOutcome o;
    o.address = address;
    o.protocol = a.protocol;
    o.at = poolNow();
    o.live = a.live;
    o.reason = a.reason;
    o.milliseconds = a.milliseconds;
    if (a.live) {
        o.anonymity = anonymityName(a.anonymity);
        o.exit = a.exit;
        o.country = country;
        o.asn = asn;
    }
    if (a.pageFetched)
        o.altered = a.altered;
    return o;
}

std::int64_t poolNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace quarrix
