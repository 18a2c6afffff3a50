// What a check run prints and writes beyond the live finds: the judge's key, credentials kept
// to the outputs, the altered page, country and network, the filters and the sorted files;
// run as a user would run it against the tool's own judge and proxies on 127.0.0.1.
#include "pool/Sqlite.h"
#include "tests/support/HarvestBinary.h"
#include "tests/support/JudgeProcess.h"
#include "tests/support/TestProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using quarrix::test::JudgeProcess;
using quarrix::test::Outcome;
using quarrix::test::TestProxy;
using Kind = TestProxy::Kind;

namespace {

const QString kLocalToo = "--check-private";

class CheckedOutput : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        return quarrix::test::writeFile(QDir(dir.path()), name, bytes);
    }

    Outcome run(const QStringList& args, const QProcessEnvironment* env = nullptr)
    {
        QProcess p;
        if (env)
            p.setProcessEnvironment(*env);
        p.start(quarrix::test::harvestBinary(), args);
        return quarrix::test::outcomeOf(p);
    }

    // A check of the list through the judge with its key, and more options.
    Outcome check(const QByteArray& list, const QStringList& more)
    {
        return run(QStringList{"--check-list", file("list.txt", list), "--judge", judge.url(),
                               "--judge-key", judge.keyFile(), kLocalToo} +
                   more);
    }

    static QByteArray read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    QTemporaryDir dir;
    JudgeProcess judge;
};

TEST_F(CheckedOutput, TheJudgeMakesItsKeyOnceWithMode0600OrNamesTheOneItMade)
{
    ASSERT_FALSE(judge.url().isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(judge.keyFile().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QByteArray key = read(judge.keyFile());
    EXPECT_EQ(key.size(), 65);
    {
        JudgeProcess again; // a key of its own dir
        EXPECT_NE(read(again.keyFile()), key);
    }

    // Without --judge-key: a new file in the temporary directory, named on standard error.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", dir.path());
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(quarrix::test::harvestBinary(), {"--judge-server", "0"});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QString url = QString::fromUtf8(server.readLine().trimmed());
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000));
    const QString err = QString::fromUtf8(server.readAllStandardError());
    const QStringList made = QDir(dir.path()).entryList({"quarrix-judge-*"}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(err, "quarrix-harvest: judge key written to " + dir.filePath(made[0]) +
                       " (give it to --check with --judge-key)\n");
    EXPECT_TRUE(url.startsWith("http://127.0.0.1:"));

    // A key that is none, or that others can read, is refused, and the judge does not start.
    const QString badKey = file("bad.key", "xyz\n");
    ASSERT_TRUE(QFile::setPermissions(badKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
    const Outcome open = run({"--judge-server", "0", "--judge-key", badKey});
    EXPECT_EQ(open.status, 2);
    EXPECT_EQ(open.err,
              "quarrix-harvest: " + badKey.toUtf8() +
                  ": readable by others: whoever reads it can sign answers (chmod 600)\n");
    ASSERT_TRUE(QFile::setPermissions(badKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Outcome bad = run({"--judge-server", "0", "--judge-key", badKey});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "quarrix-harvest: " + badKey.toUtf8() +
                           ": not a judge key: 64 hex digits expected\n");
}

TEST_F(CheckedOutput, OptionsThatNeedAnotherAreRefused)
{
    const QString list = file("list.txt", "127.0.0.1:1\n");
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"--integrity"}, "--integrity needs the judge of --judge-server and its --judge-key"},
        {{"--judge-key", "k", "--drop-altered"}, "--drop-altered needs --integrity"},
        {{"--country", "de"}, "--country needs a --geoip database"},
        {{"--country", "D"},
         "invalid argument 'D' for '--country' (two-letter country codes, "
         "comma-separated: DE,FR)"},
        {{"--anonymity", "elite,secret"},
         "invalid argument 'secret' for '--anonymity' (transparent, anonymous or elite)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome o =
            run(QStringList{"--check-list", list, "--judge", "http://127.0.0.1:1/"} + c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.err.startsWith(QByteArray("quarrix-harvest: ") + c.message)) << o.err.data();
    }
    const Outcome key = run({"--judge-key", "k", "sites.txt"});
    EXPECT_EQ(key.status, 2);
    EXPECT_TRUE(key.err.startsWith("quarrix-harvest: option '--judge-key' goes with"));
    // Another judge than the tool's: its answers are not signed with the key.
    TestProxy echo(Kind::Echo);
    const Outcome other = run({"--check-list", list, "--judge", "http://" + echo.address() + "/",
                               "--judge-key", judge.keyFile(), "--integrity"});
    EXPECT_EQ(other.status, 2);
    EXPECT_TRUE(other.err.contains("its answer has no REMOTE_ADDR")) << other.err.data();
}

TEST_F(CheckedOutput, CredentialsGoToTheOutputsAndNeverToTheReportsOrStandardError)
{
    TestProxy http(Kind::HttpPassword);
    TestProxy socks(Kind::Socks5Password);
    const QByteArray user = quarrix::test::kTestUser;
    const QByteArray password = quarrix::test::kTestPassword;
    const QByteArray atForm = user + ":" + password + "@" + http.address();
    const QByteArray colonForm = socks.address() + ":" + user + ":" + password;
    const QByteArray list = atForm + "\n" + colonForm + "\n" + user + ":" + password + "@bad\n";
    const QString report = dir.filePath("report.tsv");
    const Outcome plain = check(list, {"--protocols", "http,socks5", "--check-report", report});
    EXPECT_EQ(plain.status, 0) << plain.err.data();
    EXPECT_EQ(plain.out, atForm + "\n" + colonForm + "\n") << "as given";
    EXPECT_FALSE(plain.err.contains(password)) << plain.err.data();
    EXPECT_TRUE(plain.err.endsWith(":3: not an ip:port, user:pass@ip:port or ip:port:user:pass\n"))
        << plain.err.data();
    const QByteArray rows = read(report);
    EXPECT_FALSE(rows.contains(password)) << rows.data();
    EXPECT_FALSE(rows.contains(user + ":")) << rows.data();
    EXPECT_TRUE(rows.contains(http.address() + "\thttp\tlive\telite\t")) << rows.data();

    // Files that hold a password are the owner's alone.
    const QString files = dir.filePath("files");
    const Outcome sorted = check(list, {"--protocols", "http,socks5", "--output-dir", files});
    EXPECT_EQ(sorted.status, 0) << sorted.err.data();
    EXPECT_EQ(read(files + "/http.txt"), atForm + "\n");
    struct stat info {};
    ASSERT_EQ(::stat((files + "/proxies.csv").toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // In a URL, as its user part: the colon and "@" of the password percent-encoded.
    const Outcome url = check(list, {"--protocols", "http,socks5", "--format", "url"});
    EXPECT_EQ(url.out, "http://alice:s3cret%3Ax%40y@" + http.address() +
                           "\nsocks5://alice:s3cret%3Ax%40y@" + socks.address() + "\n");
    const Outcome json = check(list, {"--protocols", "http", "--format", "json"});
    EXPECT_TRUE(json.out.startsWith("{\"proxy\":\"" + atForm + "\",\"ip\":\"127.0.0.1\",\"port\":" +
                                    http.address().mid(10) + ","))
        << json.out.data();

    // Without them: the proxy's demand is named.
    const QString bare = dir.filePath("bare.tsv");
    const Outcome none =
        check(http.address() + "\n", {"--protocols", "http,https", "--check-report", bare});
    EXPECT_EQ(none.out, "");
    const QByteArray bareRows = read(bare);
    EXPECT_TRUE(bareRows.contains("\thttp\tdead\tneeds credentials\t")) << bareRows.data();
    EXPECT_TRUE(bareRows.contains("\thttps\tdead\tCONNECT: needs credentials\t"))
        << bareRows.data();
}

TEST_F(CheckedOutput, TheAlteredColumnAndItsFilterAndEachConfirmationInTheReport)
{
    TestProxy elite(Kind::Elite);
    TestProxy injecting(Kind::Injecting);
    const QByteArray list = elite.address() + "\n" + injecting.address() + "\n";
    const QString report = dir.filePath("report.tsv");
    const Outcome csv =
        check(list, {"--integrity", "--confirm", "1", "--format", "csv", "--check-report", report});
    EXPECT_EQ(csv.status, 0) << csv.err.data();
    const QList<QByteArray> lines = csv.out.split('\n');
    ASSERT_EQ(lines.size(), 4) << csv.out.data();
    EXPECT_EQ(lines[0], "proxy,ip,port,source,protocol,anonymity,ms,exit,altered");
    EXPECT_TRUE(lines[1].startsWith(elite.address() + ",")) << lines[1].data();
    EXPECT_TRUE(lines[1].endsWith(",127.0.0.1,no")) << lines[1].data();
    EXPECT_TRUE(lines[2].endsWith(",127.0.0.1,yes")) << lines[2].data();

    // Two requests and the page, each a row, an attempt's rows together as it ends.
    const QList<QByteArray> rows = read(report).split('\n');
    ASSERT_EQ(rows.size(), 1 + 2 * 3 + 1) << read(report).data();
    const int first = rows[1].startsWith(elite.address() + "\t") ? 1 : 4;
    const int second = first == 1 ? 4 : 1;
    EXPECT_TRUE(rows[first].startsWith(elite.address() + "\thttp\tlive\telite\t"));
    EXPECT_TRUE(rows[first].endsWith("\t127.0.0.1\t1"));
    EXPECT_TRUE(rows[first + 1].endsWith("\t127.0.0.1\t2"));
    EXPECT_TRUE(rows[first + 2].startsWith(elite.address() + "\thttp\tlive\tintact\t"))
        << rows[first + 2].data();
    EXPECT_TRUE(rows[first + 2].endsWith("\tpage"));
    EXPECT_TRUE(rows[second + 2].startsWith(injecting.address() + "\thttp\tlive\taltered\t"))
        << rows[second + 2].data();

    const Outcome kept = check(list, {"--integrity", "--drop-altered"});
    EXPECT_EQ(kept.out, elite.address() + "\n");
}

TEST_F(CheckedOutput, CountryAndNetworkOfTheExitAndTheFilters)
{
    TestProxy elite(Kind::Elite);
    TestProxy transparent(Kind::Transparent);
    const QByteArray list = elite.address() + "\n" + transparent.address() + "\n";
    const QString country = QString(QUARRIX_TEST_MMDB) + "/country.mmdb";
    const QString asn = QString(QUARRIX_TEST_MMDB) + "/asn.mmdb";
    const Outcome json = check(list, {"--geoip", country, "--geoip", asn, "--format", "json"});
    EXPECT_EQ(json.status, 0) << json.err.data();
    const QList<QByteArray> lines = json.out.split('\n');
    ASSERT_EQ(lines.size(), 3) << json.out.data();
    EXPECT_TRUE(
        lines[0].endsWith(R"("exit":"127.0.0.1","country":"DE","asn":64500,"org":"Test Net One"})"))
        << lines[0].data();

    const struct {
        const char* name;
        QStringList args;
        QByteArray out;
    } cases[] = {
        {"a country it is in", {"--geoip", country, "--country", "fr,de"}, list},
        {"a country it is not in", {"--geoip", country, "--country", "FR"}, ""},
        {"elite only", {"--anonymity", "elite"}, elite.address() + "\n"},
        {"transparent or anonymous",
         {"--anonymity", "transparent,anonymous"},
         transparent.address() + "\n"},
        {"fast enough", {"--max-ms", "60000"}, list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = check(list, c.args);
        EXPECT_EQ(o.status, 0) << o.err.data();
        EXPECT_EQ(o.out, c.out);
    }
    const Outcome damaged = check(list, {"--geoip", file("bad.mmdb", "not a database")});
    EXPECT_EQ(damaged.status, 2);
    EXPECT_TRUE(
        damaged.err.startsWith("quarrix-harvest: " + dir.filePath("bad.mmdb").toUtf8() + ": "))
        << damaged.err.data();
}

TEST_F(CheckedOutput, SortedFilesFastestFirstEachWrittenWhole)
{
    TestProxy elite(Kind::Elite);
    TestProxy socks(Kind::Socks5);
    TestProxy connect(Kind::Connect);
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    // An earlier run's file is replaced, whole.
    quarrix::test::writeFile(QDir(out), "socks4.txt", "127.0.0.1:9\n");
    const QByteArray list =
        elite.address() + "\n" + socks.address() + "\n" + connect.address() + "\n";
    const Outcome o = check(list, {"--protocols", "auto", "--output-dir", out, "--format", "url"});
    EXPECT_EQ(o.status, 0) << o.err.data();
    EXPECT_EQ(o.out, "http://" + elite.address() + "\nsocks5://" + socks.address() + "\nhttps://" +
                         connect.address() + "\n")
        << "standard output in the order of the finds";
    EXPECT_EQ(read(out + "/http.txt"), elite.address() + "\n");
    EXPECT_EQ(read(out + "/https.txt"), connect.address() + "\n");
    EXPECT_EQ(read(out + "/socks5.txt"), socks.address() + "\n");
    EXPECT_EQ(read(out + "/socks4.txt"), "");
    const QList<QByteArray> all = read(out + "/all.txt").split('\n');
    ASSERT_EQ(all.size(), 4);
    const QList<QByteArray> table = read(out + "/proxies.csv").split('\n');
    ASSERT_EQ(table.size(), 5);
    EXPECT_EQ(table[0], "proxy,ip,port,source,protocol,anonymity,ms,exit");
    // Fastest first: each row's ms no more than the next one's, in every file alike.
    long long last = -1;
    for (int i = 1; i <= 3; ++i) {
        const QList<QByteArray> fields = table[i].split(',');
        ASSERT_EQ(fields.size(), 8) << table[i].data();
        const long long ms = fields[6].toLongLong();
        EXPECT_GE(ms, last);
        last = ms;
        EXPECT_EQ(all[i - 1], fields[4] + "://" + fields[0]);
    }
    const QByteArray json = read(out + "/proxies.json");
    EXPECT_TRUE(json.startsWith("[\n{\"proxy\":")) << json.data();
    EXPECT_TRUE(json.endsWith("}\n]\n"));
    EXPECT_EQ(json.count("\"proxy\""), 3);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 7)
        << "no file half written is left";
}

TEST_F(CheckedOutput, APoolRecordsEveryFindAndEveryCheckAndRefusesAFileOfAnotherKind)
{
    TestProxy elite(Kind::Elite);
    TestProxy socks(Kind::Socks5);
    const QByteArray list = elite.address() + "\n" + socks.address() + "\n";
    const std::string pool = dir.filePath("pool.db").toStdString();
    for (int run = 1; run <= 2; ++run) {
        const Outcome o =
            check(list, {"--protocols", "http,socks5", "--pool", QString::fromStdString(pool)});
        EXPECT_EQ(o.status, 0) << o.err.data();
        EXPECT_EQ(o.out, list);
    }
    quarrix::SqliteDatabase db(pool, true, 1000);
    EXPECT_EQ(db.integer("SELECT count(*) FROM finds"), 2);
    EXPECT_EQ(db.integer("SELECT count(*) FROM entries"), 4) << "a (find, protocol) pair each";
    EXPECT_EQ(db.integer("SELECT count(*) FROM checks"), 8) << "each pair checked twice";
    EXPECT_EQ(db.integer("SELECT count(*) FROM checks WHERE live = 1"), 4);
    EXPECT_EQ(db.integer("SELECT count(*) FROM sources"), 1);

    const QString notes = file("notes.txt", "my notes\n");
    ASSERT_EQ(::chmod(notes.toLocal8Bit().constData(), 0600), 0); // private, as a pool must be
    const Outcome refused = check(list, {"--pool", notes});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "quarrix-harvest: " + notes.toUtf8() + ": file is not a database\n");
    EXPECT_EQ(read(notes), "my notes\n");
}

} // namespace
