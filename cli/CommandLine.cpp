#include "cli/CommandLine.h"

#include "check/CheckError.h"
#include "check/JudgeUrl.h"
#include "cli/DefaultSources.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace quarrix {

namespace {

template <typename Value> struct Choice {
    const char* name;
    Value value;
};

constexpr Choice<MatchMode> kMatchModes[] = {{"classic", MatchMode::Classic},
                                             {"strict", MatchMode::Strict},
                                             {"cells", MatchMode::Cells},
                                             {"decode", MatchMode::Decode}};
constexpr Choice<OutputFormat> kFormats[] = {{"plain", OutputFormat::Plain},
                                             {"url", OutputFormat::Url},
                                             {"csv", OutputFormat::Csv},
                                             {"json", OutputFormat::Json}};

// The value named, or a UsageError that lists the names ("classic, strict or cells").
template <typename Value, std::size_t N>
Value chosen(const std::string& value, const char* option, const Choice<Value> (&choices)[N])
{
    std::string names;
    for (std::size_t i = 0; i < N; ++i) {
        if (value == choices[i].name)
            return choices[i].value;
        names += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        names += choices[i].name;
    }
    throw UsageError("invalid argument '" + value + "' for '--" + option + "' (" + names + ")");
}

// Whether an option goes with a harvest, a scan or both, with checking (--check, --check-list
// or --recheck), with --recheck or with --export alone; --help and --version go anywhere.
enum class Use { Any, Harvest, Both, Check, Recheck, Export, Serve };

struct Option {
    char shortName; // 0 when there is none
    const char* longName;
    bool takesValue;
    Use use;
    void (*apply)(CommandLine&, const std::string& value);
};

[[noreturn]] void invalid(const std::string& value, const char* option, const std::string& expected)
{
    throw UsageError("invalid argument '" + value + "' for '--" + option + "' (" + expected + ")");
}

// A file (or directory) name: anything but empty.
std::string nameOf(const std::string& value, const char* option,
                   const char* expected = "a file name")
{
    if (value.empty())
        invalid(value, option, expected);
    return value;
}

int wholeNumber(const std::string& value, const char* option, int least, int most)
{
    int n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end != value.data() + value.size() || n < least || n > most)
        invalid(value, option,
                "a whole number from " + std::to_string(least) + " to " + std::to_string(most));
    return n;
}

// A share from 0 to 1.
double share(const std::string& value, const char* option)
{
    double r = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), r);
    if (error != std::errc() || end != value.data() + value.size() || !(r >= 0 && r <= 1))
        invalid(value, option, "a share from 0 to 1, such as 0.8");
    return r;
}

double seconds(const std::string& value, const char* option)
{
    double s = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), s);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(s) || s <= 0 ||
        s > 86400)
        invalid(value, option, "seconds, more than 0 and at most 86400");
    return s;
}

constexpr Choice<Anonymity> kAnonymities[] = {{"transparent", Anonymity::Transparent},
                                              {"anonymous", Anonymity::Anonymous},
                                              {"elite", Anonymity::Elite}};

// Comma-separated names, each kept once.
template <typename Value, std::size_t N>
std::vector<Value> choiceList(const std::string& value, const char* option,
                              const Choice<Value> (&choices)[N])
{
    std::vector<Value> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        const Value v = chosen(value.substr(at, comma - at), option, choices);
        if (std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
        if (comma == value.size())
            return out;
        at = comma + 1;
    }
}

std::vector<Anonymity> anonymityList(const std::string& value)
{
    return choiceList(value, "anonymity", kAnonymities);
}

// ISO 3166-1 codes of two letters, in upper case.
std::vector<std::string> countryList(const std::string& value)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        std::string code = value.substr(at, comma - at);
        for (char& c : code)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (code.size() != 2 ||
            !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            invalid(value, "country", "two-letter country codes, comma-separated: DE,FR");
        if (std::find(out.begin(), out.end(), code) == out.end())
            out.push_back(code);
        if (comma == value.size())
            return out;
        at = comma + 1;
    }
}

constexpr Option kOptions[] = {
    {'h', "help", false, Use::Any,
     [](CommandLine& c, const std::string&) { c.action = CommandLine::Action::Help; }},
    {'V', "version", false, Use::Any,
     [](CommandLine& c, const std::string&) { c.action = CommandLine::Action::Version; }},
    {'q', "quiet", false, Use::Both, [](CommandLine& c, const std::string&) { c.quiet = true; }},
    {0, "scan", false, Use::Both,
     [](CommandLine& c, const std::string&) {
         if (c.action == CommandLine::Action::Harvest)
             c.action = CommandLine::Action::Scan;
     }},
    {0, "https", false, Use::Harvest, [](CommandLine& c, const std::string&) { c.https = true; }},
    {0, "insecure", false, Use::Harvest,
     [](CommandLine& c, const std::string&) { c.insecure = true; }},
    {0, "follow", false, Use::Harvest, [](CommandLine& c, const std::string&) { c.follow = true; }},
    {0, "jobs", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) { c.jobs = wholeNumber(v, "jobs", 1, 256); }},
    {0, "per-host", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) { c.perHost = wholeNumber(v, "per-host", 1, 256); }},
    {0, "connect-timeout", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) {
         c.connectTimeout = seconds(v, "connect-timeout");
     }},
    {0, "timeout", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) { c.timeout = seconds(v, "timeout"); }},
    {0, "sources", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) { c.sources = nameOf(v, "sources"); }},
    {0, "sources-default", false, Use::Harvest,
     [](CommandLine& c, const std::string&) { c.sources = defaultSourcesFile(); }},
    {0, "cache", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) { c.cache = nameOf(v, "cache", "a directory name"); }},
    {0, "cache-max-mb", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) {
         c.cacheMaxMb = wholeNumber(v, "cache-max-mb", 1, 1'048'576);
     }},
    {0, "report", true, Use::Harvest,
     [](CommandLine& c, const std::string& v) { c.report = nameOf(v, "report"); }},
    // The recommended set for today's web; options after it override its values.
    {0, "modern", false, Use::Harvest,
     [](CommandLine& c, const std::string&) {
         c.https = true;
         c.follow = true;
         c.jobs = 16;
         c.connectTimeout = 10;
         c.timeout = 20;
     }},
    {0, "check", false, Use::Both, [](CommandLine& c, const std::string&) { c.check = true; }},
    {0, "check-list", true, Use::Any,
     [](CommandLine& c, const std::string& v) {
         if (v.empty())
             invalid(v, "check-list", "a file name, or - for standard input");
         c.checkList = v;
         // A server checks its list first: it stays a server.
         if (c.action != CommandLine::Action::Serve)
             c.action = CommandLine::Action::CheckList;
     }},
    {0, "judge", true, Use::Check,
     [](CommandLine& c, const std::string& v) {
         try {
             c.judge = parseJudgeUrl(v);
         } catch (const CheckError& e) {
             invalid(v, "judge", e.what());
         }
     }},
    {0, "protocols", true, Use::Check,
     [](CommandLine& c, const std::string& v) {
         c.detectProtocols = v == "auto";
         c.protocolsGiven = true;
         try {
             c.protocols = parseProtocols(c.detectProtocols ? "http,https,socks4,socks5" : v);
         } catch (const CheckError& e) {
             invalid(v, "protocols", e.what());
         }
     }},
    {0, "judge-key", true, Use::Any,
     [](CommandLine& c, const std::string& v) { c.judgeKey = nameOf(v, "judge-key"); }},
    {0, "confirm", true, Use::Check,
     [](CommandLine& c, const std::string& v) { c.confirm = wholeNumber(v, "confirm", 0, 100); }},
    {0, "integrity", false, Use::Check,
     [](CommandLine& c, const std::string&) { c.integrity = true; }},
    {0, "drop-altered", false, Use::Check,
     [](CommandLine& c, const std::string&) { c.dropAltered = true; }},
    {0, "geoip", true, Use::Check,
     [](CommandLine& c, const std::string& v) { c.geoip.push_back(nameOf(v, "geoip")); }},
    {0, "anonymity", true, Use::Check,
     [](CommandLine& c, const std::string& v) { c.anonymity = anonymityList(v); }},
    {0, "max-ms", true, Use::Check,
     [](CommandLine& c, const std::string& v) {
         c.maxMs = wholeNumber(v, "max-ms", 1, 86'400'000);
     }},
    {0, "country", true, Use::Check,
     [](CommandLine& c, const std::string& v) { c.countries = countryList(v); }},
    {0, "pool", true, Use::Any,
     [](CommandLine& c, const std::string& v) { c.pool = nameOf(v, "pool"); }},
    {0, "recheck", false, Use::Any,
     [](CommandLine& c, const std::string&) { c.action = CommandLine::Action::Recheck; }},
    {0, "forget-after", true, Use::Recheck,
     [](CommandLine& c, const std::string& v) {
         c.forgetAfterDays = wholeNumber(v, "forget-after", 1, 36500);
     }},
    {0, "recheck-limit", true, Use::Recheck,
     [](CommandLine& c, const std::string& v) {
         c.recheckLimit = wholeNumber(v, "recheck-limit", 1, 1'000'000'000);
     }},
    {0, "export", false, Use::Any,
     [](CommandLine& c, const std::string&) { c.action = CommandLine::Action::Export; }},
    {0, "live", false, Use::Export, [](CommandLine& c, const std::string&) { c.live = true; }},
    {0, "min-uptime", true, Use::Export,
     [](CommandLine& c, const std::string& v) { c.minUptime = share(v, "min-uptime"); }},
    {0, "seen-within", true, Use::Export,
     [](CommandLine& c, const std::string& v) {
         c.seenWithin = wholeNumber(v, "seen-within", 1, 1'000'000'000);
     }},
    // The value is read once every option is known: --serve [ADDRESS:]PORT.
    {0, "serve", true, Use::Any,
     [](CommandLine& c, const std::string& v) {
         c.serveAddress = v;
         c.action = CommandLine::Action::Serve;
     }},
    // The value is read once every option is known: --serve-api [ADDRESS:]PORT.
    {0, "serve-api", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         c.serveApi = true;
         c.serveApiAddress = v;
     }},
    {0, "serve-api-host", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         const bool name = !v.empty() && v.size() <= 253 &&
                           std::all_of(v.begin(), v.end(), [](char ch) {
                               return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' ||
                                      ch == '-' || ch == '_';
                           });
         if (!name)
             invalid(v, "serve-api-host", "a host name");
         c.serveApiHosts.push_back(v);
     }},
    {0, "rotate", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         if (v != "round-robin" && v != "random" && v != "fastest" && v != "sticky")
             invalid(v, "rotate", "round-robin, random, fastest or sticky");
         c.rotate = v;
     }},
    {0, "serve-max-clients", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         c.serveMaxClients = wholeNumber(v, "serve-max-clients", 1, 1000000);
     }},
    {0, "serve-per-client", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         c.servePerClient = wholeNumber(v, "serve-per-client", 1, 1000000);
     }},
    {0, "rotate-every", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         c.rotateEvery = wholeNumber(v, "rotate-every", 1, 1000000);
     }},
    {0, "retries", true, Use::Serve,
     [](CommandLine& c, const std::string& v) { c.retries = wholeNumber(v, "retries", 1, 100); }},
    {0, "upstream-timeout", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         c.upstreamTimeout = seconds(v, "upstream-timeout");
     }},
    {0, "serve-auth", true, Use::Serve,
     [](CommandLine& c, const std::string& v) {
         const std::size_t colon = v.find(':');
         // SOCKS5 carries each of them in at most 255 bytes.
         if (colon == std::string::npos || colon == 0 || colon + 1 == v.size() || colon > 255 ||
             v.size() - colon - 1 > 255)
             // The value holds a password: it is not repeated.
             throw UsageError("invalid argument for '--serve-auth' (USER:PASS, neither empty)");
         c.serveAuth = ProxyCredentials{v.substr(0, colon), v.substr(colon + 1)};
     }},
    {0, "recheck-every", true, Use::Serve,
     [](CommandLine& c, const std::string& v) { c.recheckEvery = seconds(v, "recheck-every"); }},
    {'v', "verbose", false, Use::Serve,
     [](CommandLine& c, const std::string&) { c.verbose = true; }},
    {0, "pool-stats", false, Use::Any,
     [](CommandLine& c, const std::string&) { c.action = CommandLine::Action::PoolStats; }},
    {0, "output-dir", true, Use::Check,
     [](CommandLine& c, const std::string& v) {
         c.outputDir = nameOf(v, "output-dir", "a directory name");
     }},
    {0, "check-jobs", true, Use::Check,
     [](CommandLine& c, const std::string& v) {
         c.checkJobs = wholeNumber(v, "check-jobs", 1, 4096);
     }},
    {0, "check-timeout", true, Use::Check,
     [](CommandLine& c, const std::string& v) { c.checkTimeout = seconds(v, "check-timeout"); }},
    {0, "check-report", true, Use::Check,
     [](CommandLine& c, const std::string& v) { c.checkReport = nameOf(v, "check-report"); }},
    {0, "check-private", false, Use::Check,
     [](CommandLine& c, const std::string&) { c.checkPrivate = true; }},
    // The value is read once every option is known: --judge-server [ADDRESS:]PORT.
    {0, "judge-server", true, Use::Any,
     [](CommandLine& c, const std::string& v) {
         c.judgeAddress = v;
         c.action = CommandLine::Action::JudgeServer;
     }},
    {0, "judge-per-client", true, Use::Any,
     [](CommandLine& c, const std::string& v) {
         c.judgePerClient = wholeNumber(v, "judge-per-client", 1, 65536);
     }},
    {0, "match", true, Use::Both,
     [](CommandLine& c, const std::string& v) { c.match = chosen(v, "match", kMatchModes); }},
    {0, "unique", false, Use::Both, [](CommandLine& c, const std::string&) { c.unique = true; }},
    {0, "format", true, Use::Both,
     [](CommandLine& c, const std::string& v) { c.format = chosen(v, "format", kFormats); }},
};

// The value of --judge-server or --serve, held in address until now, as an address and a
// port. Its error is the value's, not the usage's: no pointer to --help.
void listenAt(std::string& address, std::uint16_t& portOut, const char* option)
{
    const std::string value = address;
    std::string port = value;
    if (const std::size_t colon = value.rfind(':'); colon != std::string::npos) {
        address = value.substr(0, colon);
        port = value.substr(colon + 1);
        // An IPv6 address is written in brackets: [::1]:8080.
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
    } else {
        address = "127.0.0.1";
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535)
        throw UsageError(std::string("--") + option + ": not [ADDRESS:]PORT: " + value, false);
    portOut = static_cast<std::uint16_t>(number);
}

const Option* findLong(const std::string& name)
{
    for (const Option& o : kOptions)
        if (name == o.longName)
            return &o;
    return nullptr;
}

const Option* findShort(char name)
{
    for (const Option& o : kOptions)
        if (o.shortName != 0 && o.shortName == name)
            return &o;
    return nullptr;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    std::vector<const Option*> harvestOnly;
    std::vector<const Option*> checkOnly;
    std::vector<const Option*> given;
    bool optionsEnded = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            line.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* option = findLong(name);
            if (!option)
                throw UsageError("unrecognized option '" + arg + "'");
            std::string value;
            if (option->takesValue) {
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (at + 1 < args.size())
                    value = args[++at];
                else
                    throw UsageError("option '--" + name + "' requires an argument");
            } else if (equals != std::string::npos) {
                throw UsageError("option '--" + name + "' doesn't allow an argument");
            }
            option->apply(line, value);
            given.push_back(option);
            if (option->use == Use::Harvest)
                harvestOnly.push_back(option);
            if (option->use == Use::Check)
                checkOnly.push_back(option);
        } else {
            for (std::size_t i = 1; i < arg.size(); ++i) {
                const Option* option = findShort(arg[i]);
                if (!option)
                    throw UsageError(std::string("invalid option -- '") + arg[i] + "'");
                option->apply(line, {});
                given.push_back(option);
            }
        }
    }
    // --help and --version answer whatever else is given, before or after them.
    for (const Option* o : given) {
        const std::string name = o->longName;
        if (name == "help" || name == "version") {
            line.action = name == "help" ? CommandLine::Action::Help : CommandLine::Action::Version;
            return line;
        }
    }
    const auto option = [](const Option* o) {
        return std::string("option '--") + o->longName + "'";
    };
    if (line.action == CommandLine::Action::JudgeServer) {
        for (const Option* o : given)
            if (std::string(o->longName) != "judge-server" &&
                std::string(o->longName) != "judge-per-client" &&
                std::string(o->longName) != "judge-key" && std::string(o->longName) != "quiet")
                throw UsageError(option(o) + " does not go with --judge-server");
        if (!line.operands.empty())
            throw UsageError("extra operand '" + line.operands.front() + "'");
        listenAt(line.judgeAddress, line.judgePort, "judge-server");
        return line;
    }
    for (const Option* o : given)
        if (std::string(o->longName) == "judge-per-client")
            throw UsageError(option(o) + " goes with --judge-server");
    // One thing to do at a time: a scan, a list to check, a re-check, an export, the counts.
    const Option* doing = nullptr;
    for (const Option* o : given) {
        const std::string name = o->longName;
        if (name != "scan" && name != "check-list" && name != "recheck" && name != "export" &&
            name != "pool-stats" && name != "judge-server" && name != "serve")
            continue;
        const bool serveChecking =
            (name == "serve" && std::string(doing ? doing->longName : "") == "check-list") ||
            (name == "check-list" && std::string(doing ? doing->longName : "") == "serve");
        if (serveChecking)
            continue;
        if (doing && name != doing->longName)
            throw UsageError(option(o) + " does not go with --" + doing->longName);
        doing = o;
    }
    using Action = CommandLine::Action;
    for (const Option* o : given) {
        if (o->use == Use::Recheck && line.action != Action::Recheck)
            throw UsageError(option(o) + " goes with --recheck");
        // A server picks its upstreams by uptime as an export does.
        if (o->use == Use::Export && line.action != Action::Export &&
            !(line.action == Action::Serve && std::string(o->longName) == "min-uptime"))
            throw UsageError(option(o) + " goes with --export");
        if (o->use == Use::Serve && line.action != Action::Serve)
            throw UsageError(option(o) + " goes with --serve");
    }
    for (const Option* o : given)
        if (std::string(o->longName) == "cache-max-mb" && line.cache.empty())
            throw UsageError(option(o) + " goes with --cache");
    // Two sources files would leave one of them unread.
    const Option* sourcesGiven = nullptr;
    for (const Option* o : given) {
        const std::string name = o->longName;
        if (name != "sources" && name != "sources-default")
            continue;
        if (sourcesGiven)
            throw UsageError(option(o) + " does not go with --" + sourcesGiven->longName);
        sourcesGiven = o;
    }
    if (line.action == Action::Serve) {
        static const std::string kServe[] = {"serve",
                                             "pool",
                                             "quiet",
                                             "protocols",
                                             "anonymity",
                                             "country",
                                             "max-ms",
                                             "min-uptime",
                                             "rotate",
                                             "rotate-every",
                                             "serve-max-clients",
                                             "serve-per-client",
                                             "retries",
                                             "upstream-timeout",
                                             "serve-auth",
                                             "serve-api",
                                             "serve-api-host",
                                             "verbose",
                                             "recheck-every",
                                             "judge",
                                             "judge-key",
                                             "check-timeout",
                                             "check-private",
                                             "insecure",
                                             "check-list",
                                             "check",
                                             "check-jobs",
                                             "confirm",
                                             "integrity",
                                             "drop-altered",
                                             "geoip",
                                             "check-report"};
        // What a harvest to be checked first takes.
        static const std::string kHarvest[] = {
            "https",           "follow", "jobs",        "per-host", "connect-timeout",
            "timeout",         "modern", "match",       "report",   "sources",
            "sources-default", "cache",  "cache-max-mb"};
        const bool checkFirst = line.check || !line.checkList.empty();
        for (const Option* o : given) {
            const bool harvesting =
                line.check && std::find(std::begin(kHarvest), std::end(kHarvest), o->longName) !=
                                  std::end(kHarvest);
            if (!harvesting &&
                std::find(std::begin(kServe), std::end(kServe), o->longName) == std::end(kServe))
                throw UsageError(option(o) + " does not go with --serve");
        }
        if (line.check && !line.checkList.empty())
            throw UsageError("option '--check' does not go with --check-list");
        const bool sitesFile = line.check && line.sources.empty();
        if (sitesFile && line.operands.empty())
            throw UsageError("--serve --check needs a SITES_FILE or --sources FILE to harvest");
        if (line.operands.size() > (sitesFile ? 1U : 0U))
            throw UsageError("extra operand '" + line.operands[sitesFile ? 1 : 0] + "'");
        if (line.pool.empty() && !checkFirst)
            throw UsageError("--serve needs --pool FILE (its live entries are served), or "
                             "--check-list FILE or --check to check first");
        if (checkFirst && !line.judge)
            throw UsageError("--serve with --check-list or --check needs --judge URL");
        if (line.detectProtocols && !checkFirst)
            invalid("auto", "protocols", "protocol names: the server picks by the ones checked");
        listenAt(line.serveAddress, line.servePort, "serve");
        if (line.serveApi) {
            listenAt(line.serveApiAddress, line.serveApiPort, "serve-api");
            if (line.serveApiAddress == line.serveAddress && line.serveApiPort == line.servePort &&
                line.servePort != 0)
                throw UsageError("--serve-api needs a port of its own");
        }
        return line;
    }
    if (line.action == Action::Export || line.action == Action::PoolStats) {
        const std::string what = line.action == Action::Export ? "export" : "pool-stats";
        static const std::string kExport[] = {"format",     "live",        "protocols",
                                              "anonymity",  "country",     "max-ms",
                                              "min-uptime", "seen-within", "output-dir"};
        for (const Option* o : given) {
            const std::string name = o->longName;
            const bool allowed =
                name == what || name == "pool" || name == "quiet" ||
                (what == "export" &&
                 std::find(std::begin(kExport), std::end(kExport), name) != std::end(kExport));
            if (!allowed)
                throw UsageError(option(o) + " does not go with --" + what);
        }
        if (!line.operands.empty())
            throw UsageError("extra operand '" + line.operands.front() + "'");
        if (line.pool.empty())
            throw UsageError("--" + what + " needs --pool FILE");
        if (line.detectProtocols)
            invalid("auto", "protocols", "protocol names: an export picks by the ones checked");
        return line;
    }
    const bool checking =
        line.check || line.action == Action::CheckList || line.action == Action::Recheck;
    if (!checking && !checkOnly.empty())
        throw UsageError(option(checkOnly.front()) +
                         " goes with --check, --check-list or --recheck");
    if (checking && !line.judge)
        throw UsageError(std::string(line.check                       ? "--check"
                                     : line.action == Action::Recheck ? "--recheck"
                                                                      : "--check-list") +
                         " needs --judge URL");
    if (!checking && !line.judgeKey.empty())
        throw UsageError(
            "option '--judge-key' goes with --judge-server, --check, --check-list or --recheck");
    if (line.integrity && line.judgeKey.empty())
        throw UsageError("--integrity needs the judge of --judge-server and its --judge-key");
    if (line.dropAltered && !line.integrity)
        throw UsageError("--drop-altered needs --integrity");
    if (!line.countries.empty() && line.geoip.empty())
        throw UsageError("--country needs a --geoip database");
    if (line.action == Action::Recheck) {
        for (const Option* o : given) {
            const std::string name = o->longName;
            if ((o->use == Use::Harvest && name != "insecure") || name == "check" ||
                name == "match" || name == "unique")
                throw UsageError(option(o) + " does not go with --recheck");
        }
        if (!line.operands.empty())
            throw UsageError("extra operand '" + line.operands.front() + "'");
        if (line.pool.empty())
            throw UsageError("--recheck needs --pool FILE");
        return line;
    }
    if (line.action == CommandLine::Action::CheckList) {
        // The judge may be reached over TLS: --insecure goes with it.
        for (const Option* o : given) {
            const std::string name = o->longName;
            if ((o->use == Use::Harvest && name != "insecure") || name == "scan" ||
                name == "check" || name == "match" || name == "unique")
                throw UsageError(option(o) + " does not go with --check-list");
        }
        if (!line.operands.empty())
            throw UsageError("extra operand '" + line.operands.front() + "'");
        return line;
    }
    if (line.action == CommandLine::Action::Scan) {
        // With --check, --insecure is the judge's.
        std::erase_if(harvestOnly, [&](const Option* o) {
            return line.check && std::string(o->longName) == "insecure";
        });
        if (!harvestOnly.empty())
            throw UsageError(std::string("option '--") + harvestOnly.front()->longName +
                             "' does not go with --scan");
        if (line.operands.empty())
            throw UsageError("--scan needs at least one FILE");
        return line;
    }
    if (!line.sources.empty()) {
        if (!line.operands.empty())
            throw UsageError("extra operand '" + line.operands.front() +
                             "' (--sources names what is harvested)");
        return line;
    }
    if (line.operands.empty())
        throw UsageError("missing SITES_FILE");
    if (line.operands.size() > 1)
        throw UsageError("extra operand '" + line.operands[1] + "'");
    return line;
}

std::string helpText()
{
    return "Usage: quarrix-harvest [OPTION]... SITES_FILE\n"
           "  or:  quarrix-harvest [OPTION]... --sources FILE\n"
           "  or:  quarrix-harvest [OPTION]... --scan FILE...\n"
           "  or:  quarrix-harvest [OPTION]... --check-list FILE --judge URL\n"
           "  or:  quarrix-harvest [OPTION]... --recheck --pool FILE --judge URL\n"
           "  or:  quarrix-harvest [OPTION]... --export --pool FILE\n"
           "  or:  quarrix-harvest --pool-stats --pool FILE\n"
           "  or:  quarrix-harvest [OPTION]... --serve [ADDRESS:]PORT --pool FILE\n"
           "  or:  quarrix-harvest [OPTION]... --serve [ADDRESS:]PORT --check-list FILE\n"
           "  or:  quarrix-harvest --judge-server [ADDRESS:]PORT [--judge-key FILE]\n"
           "                       [--judge-per-client N]\n"
           "Fetch every page named in SITES_FILE (one address a line; - for standard input)\n"
           "and print every proxy address of the form d.d.d.d:port found in the pages, one a\n"
           "line, in order, duplicates kept. Without options the pages are fetched as the\n"
           "window fetches them: over plain HTTP, one after another, relative lines leaning\n"
           "on the previous fetch, redirects not followed, https lines failing.\n"
           "\n"
           "  -q, --quiet              show no progress on standard error (shown only on a\n"
           "                           terminal)\n"
           "      --scan               print the finds in local FILEs, read as bytes\n"
           "  -h, --help               show this help and exit\n"
           "  -V, --version            show the name and version and exit\n"
           "      --                   end the options: what follows is a file name\n"
           "\n"
           "Finds (with --scan too):\n"
           "      --match MODE         which text is a find (default classic):\n"
           "                             classic  d.d.d.d:port as the window finds it,\n"
           "                                      printed as written\n"
           "                             strict   a valid IPv4 address and port (0-255,\n"
           "                                      1-65535) that no digit, letter or dot\n"
           "                                      touches, printed without leading zeros\n"
           "                             cells    strict, plus an address and the port\n"
           "                                      beside it with only tags, blanks, quotes,\n"
           "                                      : , ; = | or a JSON \"port\" key between\n"
           "                                      them; entities read as their characters\n"
           "                             decode   cells, over the page as a reader sees\n"
           "                                      it: what its scripts write (atob,\n"
           "                                      unescape, fromCharCode, parseInt, ^ + - *\n"
           "                                      of its variables) read without running\n"
           "                                      them, the decoys its own style hides\n"
           "                                      (display:none, visibility:hidden) dropped\n"
           "      --unique             print each find once, where it first appears\n"
           "      --format FORMAT      plain (ip:port, the default), url (http://ip:port, or\n"
           "                           the protocol its source names),\n"
           "                           csv (a header proxy,ip,port,source, then a row a\n"
           "                           find) or json (an object a line: proxy, ip, port,\n"
           "                           source); the source is the page's address or the\n"
           "                           file's path\n"
           "\n"
           "Fetching (not with --scan):\n"
           "      --https              fetch https lines over TLS 1.2 or later, the server's\n"
           "                           certificate checked against the system's trust store\n"
           "                           (SSL_CERT_FILE, SSL_CERT_DIR) and its host name\n"
           "      --insecure           with --https, take any certificate\n"
           "      --follow             follow up to 5 redirects a line; finds come from the\n"
           "                           last page (an https target needs --https)\n"
           "      --jobs N             fetch up to N lines at once (1 to 256, default 1);\n"
           "                           the output is that of one line after another, but\n"
           "                           the run's cookies may arrive in another order\n"
           "      --per-host M         with --jobs, at most M connections to one host (2)\n"
           "      --connect-timeout S  give up connecting after S seconds (default: as long\n"
           "                           as the system waits)\n"
           "      --timeout S          give up on a server silent for S seconds (30)\n"
           "      --report FILE        write a tab-separated row a line to FILE: its number,\n"
           "                           the address fetched, ok, cached or failed, the\n"
           "                           status or the reason, bytes of the body, finds,\n"
           "                           milliseconds, and the line's yield: distinct\n"
           "                           addresses, new ones (not in the --pool before the\n"
           "                           run), live ones (after --check)\n"
           "      --modern             --https --follow --jobs 16 --connect-timeout 10\n"
           "                           --timeout 20; options after it override it\n"
           "\n"
           "Sources (in place of SITES_FILE):\n"
           "      --sources FILE       harvest the sources of FILE (- for standard input),\n"
           "                           one a line: [PROTOCOL] [FORMAT] ADDRESS; a line\n"
           "                           that begins with # is a comment\n"
           "                           PROTOCOL  http, https, socks4 or socks5: what the\n"
           "                                     finds speak; url prints it as the scheme,\n"
           "                                     csv and json in a protocol column, and\n"
           "                                     --check tries it, with the others that\n"
           "                                     --protocols names (with auto: only it)\n"
           "                           FORMAT    text or html (searched as a page), base64\n"
           "                                     (a list in base64), json:PATH (the fields\n"
           "                                     of a JSON page, read by a JSON parser:\n"
           "                                     json:data[].ip+data[].port for an address\n"
           "                                     and a port, json:proxies[].proxy for\n"
           "                                     ip:port texts); a body that is not its\n"
           "                                     format fails its line with the reason\n"
           "                           a line without words is a line of a sites file\n"
           "      --sources-default    --sources " +
           defaultSourcesFile() +
           "\n"
           "                           (public lists: it contacts their hosts; review it)\n"
           "      --cache DIR          keep each page with its ETag and Last-Modified in\n"
           "                           DIR; the next run asks whether it changed, and a 304\n"
           "                           Not Modified reuses the kept page (reported cached);\n"
           "                           safe for runs at once\n"
           "      --cache-max-mb N     the cache's size (256): the pages used longest ago go\n"
           "\n"
           "Checking which finds are live proxies (sends requests through machines of\n"
           "strangers: every find is connected to and asked to fetch the judge):\n"
           "      --check              after the harvest or scan, check every distinct find\n"
           "                           through the judge; print only the live ones, in the\n"
           "                           order found, in the chosen --format\n"
           "      --check-list FILE    check the ip:port lines of FILE (- for standard\n"
           "                           input; blank lines and # comments skipped, a bad\n"
           "                           line named by its number); user:pass@ip:port and\n"
           "                           ip:port:user:pass give credentials\n"
           "      --judge URL          the judge: an http or https page of yours that\n"
           "                           answers 200 and echoes the request's headers\n"
           "                           (needed; there is no default); --insecure takes any\n"
           "                           certificate of it\n"
           "      --protocols LIST     any of http,https,socks4,socks5 (default http): http\n"
           "                           is a GET through the proxy, https a CONNECT tunnel;\n"
           "                           each find is tried with each; auto finds out what\n"
           "                           each speaks (HTTP first, then SOCKS5, then SOCKS4)\n"
           "      --judge-key FILE     count only answers signed with the judge's key;\n"
           "                           with --judge-server, the key is read from FILE or\n"
           "                           made there (mode 0600)\n"
           "      --confirm N          ask a live find N more times, each on a new\n"
           "                           connection (0 to 100, default 0); ms is the median\n"
           "      --integrity          with --judge-key: each live find fetches the judge's\n"
           "                           /page too, and is altered when its copy differs\n"
           "                           (not fetched over TLS from end to end)\n"
           "      --drop-altered       do not print the altered ones\n"
           "      --anonymity LIST     print only these: transparent,anonymous,elite\n"
           "      --max-ms N           print only those of at most N milliseconds\n"
           "      --geoip FILE         a MaxMind-format database (repeatable): country, asn\n"
           "                           and org of each exit in csv and json\n"
           "      --country LIST       with --geoip: print only exits in these countries\n"
           "      --pool FILE          record every find, its source and every check's\n"
           "                           outcome in the SQLite file FILE (made when missing,\n"
           "                           mode 0600; shared by runs at once); a harvest or\n"
           "                           scan without --check records only the finds\n"
           "      --output-dir DIR     at the end, write http.txt, https.txt, socks4.txt,\n"
           "                           socks5.txt, all.txt, proxies.csv, proxies.json there,\n"
           "                           fastest first, each file whole or not at all\n"
           "      --check-jobs N       attempts at once (1 to 4096; default 256), kept under\n"
           "                           the open-file limit\n"
           "      --check-timeout S    give up an attempt after S seconds, connect to last\n"
           "                           byte (default 5)\n"
           "      --check-private      check loopback, private and reserved finds too\n"
           "                           (passed over by default, with a note)\n"
           "      --check-report FILE  write one tab-separated row a request to FILE: the\n"
           "                           find, the protocol, live or dead, the anonymity or\n"
           "                           the reason, milliseconds, the exit, which request\n"
           "                           (1, then each confirmation; page for --integrity)\n"
           "      --judge-server [ADDRESS:]PORT  run a judge on ADDRESS (127.0.0.1) and\n"
           "                           PORT (0: any free one), print its URL, serve until\n"
           "                           Ctrl-C or SIGTERM, then exit 0; its answers are\n"
           "                           signed with --judge-key FILE (without it, a new key\n"
           "                           file in $TMPDIR, named on standard error)\n"
           "      --judge-per-client N  connections the judge serves from one address at\n"
           "                           once (1 to 65536; default 256, the checker's\n"
           "                           --check-jobs; its idle ones make room for new ones)\n"
           "\n"
           "The pool (with --pool FILE; an entry is a find and a protocol):\n"
           "      --recheck            check what the pool holds, with the options above:\n"
           "                           finds never checked first (with --protocols), then\n"
           "                           the entries live at their last check, then the dead\n"
           "                           ones, each oldest check first\n"
           "      --forget-after DAYS  after the re-check, remove the entries dead at every\n"
           "                           check for DAYS (default 7; from the last live check,\n"
           "                           or the first if never live); one live at its last\n"
           "                           check is never removed\n"
           "      --recheck-limit N    at most N checks\n"
           "      --export             print the entries, dead ones too, best first (uptime\n"
           "                           of the last 10 checks, then their median ms), in\n"
           "                           --format; csv and json with first_seen, last_live,\n"
           "                           checks, uptime, median_ms, the last live check's\n"
           "                           anonymity, exit, country, asn, altered, and sources;\n"
           "                           --output-dir writes those live at their last check;\n"
           "                           filters --protocols, --anonymity, --country,\n"
           "                           --max-ms (the median) and:\n"
           "      --live               only those live at their last check\n"
           "      --min-uptime R       only those live at least R (0 to 1) of the last 10\n"
           "      --seen-within S      only those found in a source in the last S seconds\n"
           "      --pool-stats         print counts by protocol, anonymity, country, uptime\n"
           "                           and source (finds, distinct, ever live, live now)\n"
           "\n"
           "The rotating proxy (with --pool FILE, or --check-list FILE or --check SITES_FILE\n"
           "checked first with --judge URL):\n"
           "      --serve [ADDRESS:]PORT  serve HTTP proxy clients (absolute form and\n"
           "                           CONNECT), SOCKS5 and SOCKS4/4a on one port of\n"
           "                           ADDRESS (127.0.0.1; PORT 0: any free one) through the\n"
           "                           pool's entries live at their last check (filters\n"
           "                           --protocols, --anonymity, --country, --max-ms,\n"
           "                           --min-uptime), or the live ones of the check first;\n"
           "                           a failed upstream gives way to the next before any\n"
           "                           byte reaches the client; each outcome goes into the\n"
           "                           pool; prints where it listens; Ctrl-C or SIGTERM end\n"
           "                           it (exit 0, open connections given 5 s)\n"
           "      --rotate HOW         round-robin (default), random, fastest, or sticky\n"
           "                           (a client's address keeps its upstream); a user name\n"
           "                           session-NAME keeps one for the name, country-XX\n"
           "                           takes that country's (after USER- with --serve-auth)\n"
           "      --rotate-every N     a kept-alive HTTP client's connection keeps its\n"
           "                           upstream; with N, a new one every N requests\n"
           "      --retries N          upstreams tried for a connection (1 to 100; 3);\n"
           "                           three failures in a row bench an upstream (a dead\n"
           "                           target's failure is held against none)\n"
           "      --recheck-every S    re-check the benched ones through --judge (with\n"
           "                           --judge-key, --check-timeout) every S seconds (300)\n"
           "                           and bring back the live ones, each outcome into the\n"
           "                           pool; without --judge, bring them back after S\n"
           "      --upstream-timeout S  give up an upstream that has not opened the way\n"
           "                           or answered in S seconds (10)\n"
           "  -v, --verbose            a line a client connection on standard error: the\n"
           "                           client, the target, the upstream, the outcome,\n"
           "                           bytes each way, milliseconds (never a password)\n"
           "      --serve-auth USER:PASS  clients must give these (HTTP Basic, SOCKS5 user\n"
           "                           and password; SOCKS4 is refused); without it only a\n"
           "                           loopback address may be listened on\n"
           "      --serve-max-clients N  clients served at once (1024, kept under the\n"
           "                           open-file limit); one more is closed unread\n"
           "      --serve-per-client N  of them from one address (256)\n"
           "      --serve-api [ADDRESS:]PORT  answer /get, /all, /count (?protocol=,\n"
           "                           &country=), /status, /upstreams (JSON) and / (a\n"
           "                           status page) on ADDRESS (127.0.0.1), asking the\n"
           "                           --serve-auth credentials (HTTP Basic) when given\n"
           "      --serve-api-host NAME  answer requests to NAME too (besides the API's\n"
           "                           address and localhost; others are refused, 421)\n"
           "\n"
           "A live find is shown as ip:port (plain), protocol://ip:port (url, a line for\n"
           "each live protocol), or with protocol, anonymity (transparent, anonymous or\n"
           "elite), ms and exit added (csv, json). Only a signed judge is proof.\n"
           "\n"
           "Exit status:\n"
           "  0    every line was worked through, however many failed\n"
           "  2    bad usage, a file that cannot be read, finds that cannot be written, a\n"
           "       judge or a pool that cannot be used\n"
           "  130  stopped by Ctrl-C (SIGINT)\n"
           "  143  stopped by SIGTERM\n";
}

} // namespace quarrix
