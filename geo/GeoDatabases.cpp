#include "geo/GeoDatabases.h"

#include "base/Failure.h"

#include <arpa/inet.h>
#include <cerrno>
#include <maxminddb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/stat.h>

namespace quarrix {

// On the heap, so that moving the owner never moves what libmaxminddb set up.
struct GeoDatabases::Database {
    MMDB_s mmdb{};
    std::string path;
    bool opened = false; // a failed MMDB_open has released what it took

    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database()
    {
        if (opened)
            MMDB_close(&mmdb);
    }
};

namespace {

// libmaxminddb's reason, and the system's when the file itself failed.
std::string openReason(int status, int systemError)
{
    std::string reason = MMDB_strerror(status);
    if (status == MMDB_FILE_OPEN_ERROR || status == MMDB_IO_ERROR)
        reason += " (" + systemReason(systemError) + ")";
    return reason;
}

bool holdsGeoFacts(const MMDB_s& mmdb)
{
    if (mmdb.metadata.database_type == nullptr)
        return false;
    const std::string_view type = mmdb.metadata.database_type;
    for (const std::string_view kind : {"Country", "City", "ASN"})
        if (type.find(kind) != std::string_view::npos)
            return true;
    return false;
}

// The value at path in an entry: nothing when the database does not say, or says it in a type
// other than the one wanted; Failure when the data cannot be read.
std::optional<MMDB_entry_data_s> valueAt(MMDB_entry_s entry, const char* const* path,
                                         std::uint32_t type, const std::string& file)
{
    MMDB_entry_data_s data{};
    const int status = MMDB_aget_value(&entry, &data, path);
    // A path through something other than a map: this database keeps the field otherwise.
    if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR)
        return std::nullopt;
    if (status != MMDB_SUCCESS)
        throw Failure(file, MMDB_strerror(status));
    if (!data.has_data || data.type != type)
        return std::nullopt;
    return data;
}

std::optional<std::string> stringAt(MMDB_entry_s entry, const char* const* path,
                                    const std::string& file)
{
    const auto data = valueAt(entry, path, MMDB_DATA_TYPE_UTF8_STRING, file);
    if (!data)
        return std::nullopt;
    return std::string(data->utf8_string, data->data_size);
}

constexpr const char* countryPath[] = {"country", "iso_code", nullptr};
constexpr const char* registeredCountryPath[] = {"registered_country", "iso_code", nullptr};
constexpr const char* asnPath[] = {"autonomous_system_number", nullptr};
constexpr const char* orgPath[] = {"autonomous_system_organization", nullptr};

} // namespace

GeoDatabases::GeoDatabases() = default;
GeoDatabases::GeoDatabases(GeoDatabases&& other) noexcept = default;
GeoDatabases& GeoDatabases::operator=(GeoDatabases&& other) noexcept = default;
GeoDatabases::~GeoDatabases() = default;

void GeoDatabases::open(const std::string& path)
{
    // libmaxminddb's open() would wait for a writer on a FIFO; only a plain file can be mapped.
    struct stat file {};
    if (::stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode))
        throw Failure(path, "not a regular file");

    auto database = std::make_unique<Database>();
    database->path = path;
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &database->mmdb);
    if (status != MMDB_SUCCESS)
        throw Failure(path, openReason(status, errno));
    database->opened = true;
    if (!holdsGeoFacts(database->mmdb))
        throw Failure(path, "not a country, city or ASN database");
    databases_.push_back(std::move(database));
}

bool GeoDatabases::empty() const
{
    return databases_.empty();
}

GeoFacts GeoDatabases::lookup(std::uint32_t ipv4) const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);

    GeoFacts facts;
    bool asnKnown = false;
    for (const auto& database : databases_) {
        if (!facts.country.empty() && asnKnown)
            break;
        int error = MMDB_SUCCESS;
        MMDB_lookup_result_s result = MMDB_lookup_sockaddr(
            &database->mmdb, reinterpret_cast<const sockaddr*>(&address), &error);
        if (error != MMDB_SUCCESS)
            throw Failure(database->path, MMDB_strerror(error));
        if (!result.found_entry)
            continue;

        if (facts.country.empty()) {
            auto country = stringAt(result.entry, countryPath, database->path);
            if (!country || country->empty())
                country = stringAt(result.entry, registeredCountryPath, database->path);
            if (country)
                facts.country = std::move(*country);
        }
        if (!asnKnown) {
            if (const auto asn =
                    valueAt(result.entry, asnPath, MMDB_DATA_TYPE_UINT32, database->path)) {
                asnKnown = true;
                facts.asn = asn->uint32;
                facts.org = stringAt(result.entry, orgPath, database->path).value_or("");
            }
        }
    }
    return facts;
}

} // namespace quarrix
