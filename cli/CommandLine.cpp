#include "CommandLine.h"

namespace quarrix {

namespace {

template <typename Value> struct Choice {
    const char* name;
    Value value;
};

constexpr Choice<MatchMode> kMatchModes[] = {
    {"classic", MatchMode::Classic}, {"strict", MatchMode::Strict}, {"cells", MatchMode::Cells}};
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
    throw UsageError{"invalid argument '" + value + "' for '--" + option + "' (" + names + ")"};
}

// Whether an option goes with a harvest, a scan or both; --help and --version go anywhere.
enum class Use { Any, Harvest, Both };

struct Option {
    char shortName; // 0 when there is none
    const char* longName;
    bool takesValue;
    Use use;
    void (*apply)(CommandLine&, const std::string& value);
};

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
    {0, "match", true, Use::Both,
     [](CommandLine& c, const std::string& v) { c.match = chosen(v, "match", kMatchModes); }},
    {0, "unique", false, Use::Both, [](CommandLine& c, const std::string&) { c.unique = true; }},
    {0, "format", true, Use::Both,
     [](CommandLine& c, const std::string& v) { c.format = chosen(v, "format", kFormats); }},
};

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
                throw UsageError{"unrecognized option '" + arg + "'"};
            std::string value;
            if (option->takesValue) {
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (at + 1 < args.size())
                    value = args[++at];
                else
                    throw UsageError{"option '--" + name + "' requires an argument"};
            } else if (equals != std::string::npos) {
                throw UsageError{"option '--" + name + "' doesn't allow an argument"};
            }
            option->apply(line, value);
            if (option->use == Use::Harvest)
                harvestOnly.push_back(option);
        } else {
            for (std::size_t i = 1; i < arg.size(); ++i) {
                const Option* option = findShort(arg[i]);
                if (!option)
                    throw UsageError{std::string("invalid option -- '") + arg[i] + "'"};
                option->apply(line, {});
            }
        }
    }
    // --help and --version answer whatever else is given.
    if (line.action == CommandLine::Action::Help || line.action == CommandLine::Action::Version)
        return line;
    if (line.action == CommandLine::Action::Scan) {
        if (!harvestOnly.empty())
            throw UsageError{std::string("option '--") + harvestOnly.front()->longName +
                             "' does not go with --scan"};
        if (line.operands.empty())
            throw UsageError{"--scan needs at least one FILE"};
        return line;
    }
    if (line.operands.empty())
        throw UsageError{"missing SITES_FILE"};
    if (line.operands.size() > 1)
        throw UsageError{"extra operand '" + line.operands[1] + "'"};
    return line;
}

const char* helpText()
{
    return "Usage: quarrix-harvest [OPTION]... SITES_FILE\n"
           "  or:  quarrix-harvest [OPTION]... --scan FILE...\n"
           "Fetch every page named in SITES_FILE (one address a line; - for standard input)\n"
           "over plain HTTP, one after another, and print every proxy address of the form\n"
           "d.d.d.d:port found in the pages, one a line, in order, duplicates kept; the\n"
           "options below find more and print it otherwise.\n"
           "\n"
           "  -q, --quiet          show no progress on standard error (shown only on a\n"
           "                       terminal)\n"
           "      --scan           print the addresses found in local FILEs, read as bytes\n"
           "      --match=MODE     which text is a find (default classic):\n"
           "                         classic  d.d.d.d:port as the window finds it, printed\n"
           "                                  as written\n"
           "                         strict   a valid IPv4 address and port (0-255,\n"
           "                                  1-65535) that no digit, letter or dot\n"
           "                                  touches, printed without leading zeros\n"
           "                         cells    strict, plus an address and the port beside\n"
           "                                  it with only tags, blanks, quotes, : , ; = |\n"
           "                                  or a JSON \"port\" key between them;\n"
           "                                  entities read as their characters\n"
           "      --unique         print each find once, where it first appears\n"
           "      --format=FORMAT  plain (ip:port, the default), url (http://ip:port), csv\n"
           "                       (with the header proxy,ip,port,source) or json (one\n"
           "                       object a line: proxy, ip, port, source); the source is\n"
           "                       the page's address or the file's path\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the name and version and exit\n"
           "      --               end the options: what follows is a file name\n"
           "\n"
           "Lines are read and fetched as the window does: relative lines lean on the\n"
           "previous fetch, redirects are not followed, https lines fail.\n"
           "\n"
           "Exit status:\n"
           "  0    every line was worked through, however many failed\n"
           "  2    bad usage, a file that cannot be read, or finds that cannot be written\n"
           "  130  stopped by Ctrl-C (SIGINT)\n"
           "  143  stopped by SIGTERM\n";
}

} // namespace quarrix
