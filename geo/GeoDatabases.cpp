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

// A country only as two ASCII letters, upper-cased; none otherwise.
std::string countryCode(const std::string& text)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (text.size() != 2 || !letter(text[0]) || !letter(text[1]))
        return {};
    std::string code = text;
    for (char& c : code)
        c = static_cast<char>(c & ~0x20);
    return code;
}

// A number some network may have: 0 and 4294967295 are reserved, never given.
bool anAsn(std::uint32_t number)
{
    return number != 0 && number != 0xFFFFFFFFu;
}

// What an organisation's name is shown as: its UTF-8 characters but the control ones (and any
// byte that is no character), cut at a character's end within kOrgBytes.
constexpr std::size_t kOrgBytes = 256;

std::string shownText(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            ++i;
            continue;
        }
        const bool control = lead < 0x20 || lead == 0x7F ||
                             (lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (!control) {
            if (out.size() + length > kOrgBytes)
                break;
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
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
            // One that is no country code is unsaid: where it is registered, or the next
            // database, may say.
            facts.country =
                countryCode(stringAt(result.entry, countryPath, database->path).value_or(""));
            if (facts.country.empty())
                facts.country = countryCode(
                    stringAt(result.entry, registeredCountryPath, database->path).value_or(""));
        }
        if (!asnKnown) {
            if (const auto asn =
                    valueAt(result.entry, asnPath, MMDB_DATA_TYPE_UINT32, database->path);
                asn && anAsn(asn->uint32)) {
                asnKnown = true;
                facts.asn = asn->uint32;
                facts.org = shownText(stringAt(result.entry, orgPath, database->path).value_or(""));
            }
        }
    }
    return facts;
}

} // namespace quarrix
