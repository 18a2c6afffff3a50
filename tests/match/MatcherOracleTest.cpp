// The matcher against a real regular-expression engine running the same pattern over many
// random texts: every find, and their order, must be the same.
#include "harvest/ExtractAddresses.h"
#include "lists/MemoryLineList.h"
#include "match/AddressScan.h"
#include "tests/support/ListLines.h"
#include "tests/support/Pcre2Matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace quarrix;
using quarrix::test::Pcre2Matcher;

namespace {

// All finds of the pattern by PCRE2 (ASCII \d), searching up to the first U+0000.
class Pcre16 {
public:
    QStringList finds(const QString& text) const
    {
        const qsizetype nul = text.indexOf(QChar(0));
        QStringList out;
        matcher_.forEach(reinterpret_cast<const char16_t*>(text.utf16()),
                         static_cast<std::size_t>(nul < 0 ? text.size() : nul),
                         [&](std::size_t begin, std::size_t end) {
                             out.append(text.mid(static_cast<qsizetype>(begin),
                                                 static_cast<qsizetype>(end - begin)));
                         });
        return out;
    }
    bool ok() const { return matcher_.ok(); }

private:
    Pcre2Matcher<char16_t> matcher_{kAddressPattern};
};

class Pcre8 {
public:
    std::vector<std::string> finds(const std::string& text) const
    {
        std::vector<std::string> out;
        matcher_.forEach(text.data(), std::min(text.find('\0'), text.size()),
                         [&](std::size_t begin, std::size_t end) {
                             out.push_back(text.substr(begin, end - begin));
                         });
        return out;
    }
    bool ok() const { return matcher_.ok(); }

private:
    Pcre2Matcher<char> matcher_{kAddressPattern};
};

// Random text of digit runs, dots, colons and noise, shaped to hit the tricky cases often:
// runs of one to seven digits, doubled separators, a NUL now and then, digits of other scripts.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : rng_(seed) {}

    QString make()
    {
        QString text;
        const int pieces = pick(0, 12);
        for (int i = 0; i < pieces; ++i) {
            if (pick(0, 1))
                addressLike(text);
            else
                noise(text, pick(0, 8));
        }
        return text;
    }

private:
    // Four numbers and a port, each separator sometimes wrong or doubled, each run sometimes
    // too long or empty.
    void addressLike(QString& text)
    {
        for (int group = 0; group < 5; ++group) {
            digits(text, group == 4 ? pick(0, 7) : runLength());
            if (group == 4)
                break;
            const int sep = pick(0, 29);
            if (sep == 0)
                noise(text, 1);
            else if (sep == 1)
                text += group == 3 ? u"::" : u"..";
            else if (sep == 2)
                text += group == 3 ? u'.' : u':';
            else
                text += group == 3 ? u':' : u'.';
        }
    }

    int runLength()
    {
        const int r = pick(0, 19);
        return r == 0 ? 0 : r == 1 ? pick(4, 6) : pick(1, 3);
    }

    void digits(QString& text, int count)
    {
        for (int d = 0; d < count; ++d)
            text += QLatin1Char(static_cast<char>('0' + pick(0, 9)));
    }

    void noise(QString& text, int count)
    {
        static const char16_t chars[] = u"a /<>\r\n\t-x.:0123456789";
        for (int n = 0; n < count; ++n) {
            const int kind = pick(0, 99);
            if (kind < 90)
                text += QChar(chars[pick(0, 21)]);
            else if (kind < 94)
                text += QChar(static_cast<char16_t>(0x0660 + pick(0, 9))); // Arabic-Indic digit
            else if (kind < 96)
                text += QChar(u'\xFF10'); // fullwidth zero
            else if (kind < 97)
                text += QChar(u'\0');
            else
                text += QChar(static_cast<char16_t>(pick(0x80, 0xFF)));
        }
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::mt19937 rng_;
};

QStringList extracted(const QString& text)
{
    MemoryLineList results;
    ExtractAddresses(text, results);
    return test::linesOf(results);
}

std::string latin1(const QString& text)
{
    std::string bytes;
    for (QChar c : text)
        bytes += c.unicode() < 0x100 ? static_cast<char>(c.unicode()) : 'z';
    return bytes;
}

class MatcherOracle : public ::testing::Test {
protected:
    // Compares both scanners with PCRE2 on the text; false on a difference.
    bool agree(const QString& text, int index)
    {
        const QStringList expected = pcre16.finds(text);
        const QStringList got = extracted(text);
        finds += expected.size();
        if (got != expected) {
            ADD_FAILURE() << "text " << index << ": " << text.toStdString()
                          << "\n  pcre2: " << expected.join(' ').toStdString()
                          << "\n  ours:  " << got.join(' ').toStdString();
            return false;
        }
        const std::string bytes = latin1(text);
        std::vector<std::string> byteFinds;
        scanAddresses(bytes.data(), bytes.data() + bytes.size(), [&](const char* b, const char* e) {
            byteFinds.emplace_back(b, e);
            return true;
        });
        if (byteFinds != pcre8.finds(bytes)) {
            ADD_FAILURE() << "bytes of text " << index << ": " << bytes;
            return false;
        }
        return true;
    }

    Pcre16 pcre16;
    Pcre8 pcre8;
    TextMaker maker{20261216};
    long finds = 0;
};

TEST_F(MatcherOracle, SameFindsAsPcre2OnShortTexts)
{
    ASSERT_TRUE(pcre16.ok() && pcre8.ok());
    constexpr int kTexts = 100000;
    int failures = 0;
    for (int t = 0; t < kTexts && failures < 10; ++t)
        failures += agree(maker.make(), t) ? 0 : 1;
    // The generator must actually produce finds, many of them.
    EXPECT_GT(finds, kTexts);
}

TEST_F(MatcherOracle, SameFindsAsPcre2OnLongTexts)
{
    // Long enough that finds and their look-back cross the scanner's 64-character blocks.
    ASSERT_TRUE(pcre16.ok() && pcre8.ok());
    constexpr int kTexts = 2000;
    int failures = 0;
    for (int t = 0; t < kTexts && failures < 10; ++t) {
        QString text;
        for (int piece = 0; piece < 40; ++piece)
            text += maker.make();
        text.remove(QChar(0)); // a NUL would hide most of the text
        failures += agree(text, t) ? 0 : 1;
    }
    EXPECT_GT(finds, 40 * kTexts);
}

} // namespace
