// The command line of quarrix-harvest as Unix users expect it, run on the real binary.
#include "tests/support/HarvestBinary.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using quarrix::test::Outcome;

Outcome run(const QStringList& args, const QString& directory = {})
{
    QProcess process;
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(quarrix::test::harvestBinary(), args);
    process.closeWriteChannel();
    return quarrix::test::outcomeOf(process, 30000);
}

const QByteArray kTry = "Try 'quarrix-harvest --help'.\n";

TEST(CommandLine, BadUsageNamesWhatIsWrong)
{
    const struct {
        QStringList args;
        QByteArray message;
    } cases[] = {
        {{"--frob"}, "unrecognized option '--frob'"},
        {{"sites.txt", "--frob"}, "unrecognized option '--frob'"},
        {{"-x", "sites.txt"}, "invalid option -- 'x'"},
        {{"-qx", "sites.txt"}, "invalid option -- 'x'"},
        {{"--quiet=yes", "sites.txt"}, "option '--quiet' doesn't allow an argument"},
        {{}, "missing SITES_FILE"},
        {{"--quiet"}, "missing SITES_FILE"},
        {{"a.txt", "b.txt"}, "extra operand 'b.txt'"},
        {{"--scan"}, "--scan needs at least one FILE"},
        {{"--match", "loose", "s.txt"},
         "invalid argument 'loose' for '--match' (classic, strict, cells or decode)"},
        {{"--match=", "s.txt"},
         "invalid argument '' for '--match' (classic, strict, cells or decode)"},
        {{"--scan", "--match=Strict", "f"},
         "invalid argument 'Strict' for '--match' (classic, strict, cells or decode)"},
        {{"--format=xml", "s.txt"},
         "invalid argument 'xml' for '--format' (plain, url, csv or json)"},
        {{"s.txt", "--format"}, "option '--format' requires an argument"},
        {{"--unique=yes", "s.txt"}, "option '--unique' doesn't allow an argument"},
        {{"--", "--scan"}, "--scan: No such file or directory"},
        {{"--judge", "http://127.0.0.1/", "s.txt"},
         "option '--judge' goes with --check, --check-list or --recheck"},
        {{"--check-jobs", "8", "s.txt"},
         "option '--check-jobs' goes with --check, --check-list or --recheck"},
        {{"--check", "s.txt"}, "--check needs --judge URL"},
        {{"--check-list", "l.txt"}, "--check-list needs --judge URL"},
        {{"--check-list", "l.txt", "--judge", "http://127.0.0.1/", "--scan"},
         "option '--scan' does not go with --check-list"},
        {{"--check-list", "l.txt", "--judge", "http://127.0.0.1/", "--jobs", "2"},
         "option '--jobs' does not go with --check-list"},
        {{"--check-list", "l.txt", "--judge", "http://127.0.0.1/", "s.txt"},
         "extra operand 's.txt'"},
        {{"--check", "--judge", "ftp://127.0.0.1/", "s.txt"},
         "invalid argument 'ftp://127.0.0.1/' for '--judge' (not an http or https URL)"},
        {{"--check", "--judge", "http://127.0.0.1/caf\xC3\xA9", "s.txt"},
         "invalid argument 'http://127.0.0.1/caf\xC3\xA9' for '--judge' (a character past ASCII: "
         "percent-encode it)"},
        {{"--check", "--judge", "http://127.0.0.1/", "--protocols", "http,ftp", "s.txt"},
         "invalid argument 'http,ftp' for '--protocols' (unknown protocol 'ftp')"},
        {{"--check", "--judge", "http://127.0.0.1/", "--check-jobs", "5000", "s.txt"},
         "invalid argument '5000' for '--check-jobs' (a whole number from 1 to 4096)"},
        {{"--judge-server", "0", "--check"}, "option '--check' does not go with --judge-server"},
        {{"--judge-server", "0", "--pool", "p.db"},
         "option '--pool' does not go with --judge-server"},
        {{"--recheck", "--judge", "http://127.0.0.1/"}, "--recheck needs --pool FILE"},
        {{"--judge-server", "0", "--recheck", "--pool", "p.db", "--judge", "http://127.0.0.1/"},
         "option '--recheck' does not go with --judge-server"},
        {{"--recheck", "--pool", "p.db", "--judge", "http://127.0.0.1/", "--recheck-limit", "0"},
         "invalid argument '0' for '--recheck-limit' (a whole number from 1 to 1000000000)"},
        {{"--recheck", "--pool", "p.db"}, "--recheck needs --judge URL"},
        {{"--recheck", "--pool", "p.db", "--judge", "http://127.0.0.1/", "--match", "strict"},
         "option '--match' does not go with --recheck"},
        {{"--recheck", "--pool", "p.db", "--judge", "http://127.0.0.1/", "s.txt"},
         "extra operand 's.txt'"},
        {{"--forget-after", "3", "s.txt"}, "option '--forget-after' goes with --recheck"},
        {{"--recheck", "--pool", "p.db", "--judge", "http://127.0.0.1/", "--forget-after", "0"},
         "invalid argument '0' for '--forget-after' (a whole number from 1 to 36500)"},
        {{"--export"}, "--export needs --pool FILE"},
        {{"--export", "--pool", "p.db", "--check-list", "l.txt"},
         "option '--check-list' does not go with --export"},
        {{"--export", "--pool", "p.db", "--judge", "http://127.0.0.1/"},
         "option '--judge' does not go with --export"},
        {{"--export", "--pool", "p.db", "--protocols", "auto"},
         "invalid argument 'auto' for '--protocols' (protocol names: an export picks by the "
         "ones checked)"},
        {{"--export", "--pool", "p.db", "--min-uptime", "1.5"},
         "invalid argument '1.5' for '--min-uptime' (a share from 0 to 1, such as 0.8)"},
        {{"--live", "s.txt"}, "option '--live' goes with --export"},
        {{"--pool-stats", "--pool", "p.db", "--format", "csv"},
         "option '--format' does not go with --pool-stats"},
        {{"--pool-stats", "--export", "--pool", "p.db"},
         "option '--export' does not go with --pool-stats"},
        {{"--serve", "0"},
         "--serve needs --pool FILE (its live entries are served), or "
         "--check-list FILE or --check to check first"},
        {{"--serve", "0", "--check-list", "l.txt"},
         "--serve with --check-list or --check needs --judge URL"},
        {{"--serve", "0", "--check", "--judge", "http://127.0.0.1/"},
         "--serve --check needs a SITES_FILE or --sources FILE to harvest"},
        {{"--serve", "0", "--pool", "p.db", "--https"},
         "option '--https' does not go with --serve"},
        {{"--serve", "0", "--pool", "p.db", "--protocols", "auto"},
         "invalid argument 'auto' for '--protocols' (protocol names: the server picks by the ones "
         "checked)"},
        {{"--serve", "8080", "--pool", "p.db", "--serve-api", "8080"},
         "--serve-api needs a port of its own"},
        {{"--serve", "0", "--pool", "p.db", "--serve-api", "x"},
         "--serve-api: not [ADDRESS:]PORT: x"},
        {{"--rotate", "sticky", "s.txt"}, "option '--rotate' goes with --serve"},
        {{"--serve", "0", "--pool", "p.db", "--rotate", "lru"},
         "invalid argument 'lru' for '--rotate' (round-robin, random, fastest or sticky)"},
        {{"--serve", "0", "--pool", "p.db", "--match", "strict"},
         "option '--match' does not go with --serve"},
        {{"--serve", "0", "--pool", "p.db", "--check-list", "l.txt", "--check"},
         "option '--check' does not go with --check-list"},
        {{"--serve", "0", "--pool", "p.db", "--serve-auth", "alice"},
         "invalid argument for '--serve-auth' (USER:PASS, neither empty)"},
        {{"--judge-per-client", "4", "s.txt"},
         "option '--judge-per-client' goes with --judge-server"},
        {{"--judge-server", "0", "--judge-per-client", "0"},
         "invalid argument '0' for '--judge-per-client' (a whole number from 1 to 65536)"},
        {{"--judge-server", "127.0.0.1:99999"},
         "--judge-server: not [ADDRESS:]PORT: 127.0.0.1:99999"},
        {{"--serve", "127.0.0.1:x", "--pool", "p.db"}, "--serve: not [ADDRESS:]PORT: 127.0.0.1:x"},
        {{"--sources", "src.txt", "s.txt"},
         "extra operand 's.txt' (--sources names what is harvested)"},
        {{"--sources="}, "invalid argument '' for '--sources' (a file name)"},
        {{"--scan", "--sources", "src.txt", "f"}, "option '--sources' does not go with --scan"},
        {{"--scan", "--cache", "c", "f"}, "option '--cache' does not go with --scan"},
        {{"--cache-max-mb", "5", "s.txt"}, "option '--cache-max-mb' goes with --cache"},
        {{"--cache", "c", "--cache-max-mb", "0", "s.txt"},
         "invalid argument '0' for '--cache-max-mb' (a whole number from 1 to 1048576)"},
        {{"--sources", "a.txt", "--sources-default"},
         "option '--sources-default' does not go with --sources"},
        {{"--check-list", "l.txt", "--judge", "http://127.0.0.1/", "--sources", "src.txt"},
         "option '--sources' does not go with --check-list"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = run(c.args, dir.path());
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        if (c.message.endsWith("No such file or directory") || c.message.contains("PORT"))
            EXPECT_EQ(o.err, "quarrix-harvest: " + c.message + "\n") << "a file, not an option";
        else
            EXPECT_EQ(o.err, "quarrix-harvest: " + c.message + "\n" + kTry);
    }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput)
{
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"-h"}, QStringList{"sites.txt", "--help"},
          QStringList{"-h", "--judge-server", "0"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(o.out.startsWith("Usage: quarrix-harvest [OPTION]... SITES_FILE\n"));
        for (const char* part :
             {"--quiet", "-q,", "--scan", "--version", "-V,", "--help", "--match MODE", "classic",
              "strict", "cells", "--unique", "--format FORMAT", "plain", "url", "csv", "json",
              "Exit status:", "130", "143"})
            EXPECT_TRUE(o.out.contains(part)) << part;
    }
    for (const QStringList& args :
         {QStringList{"--version"}, QStringList{"-V"},
          QStringList{"-V", "--check-list", "l.txt", "--judge", "http://127.0.0.1:1/"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "quarrix-harvest " QUARRIX_VERSION "\n");
        EXPECT_EQ(o.err, "");
    }
}

} // namespace
