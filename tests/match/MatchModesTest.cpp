// The strict and cells rules, case by case, on 16-bit text through ExtractAddresses and on
// bytes through the scanners.
#include "harvest/ExtractAddresses.h"
#include "lists/MemoryLineList.h"
#include "match/CellsScan.h"
#include "match/FindText.h"
#include "match/StrictScan.h"
#include "tests/support/ListLines.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

struct Case {
    const char* name;
    QString page;
    QStringList finds;
};

QStringList findsOf(const QString& page, MatchMode mode)
{
    MemoryLineList results;
    ExtractAddresses(page, results, {}, mode);
    return test::linesOf(results);
}

QStringList byteFindsOf(const QString& page, MatchMode mode)
{
    const QByteArray bytes = page.toLatin1();
    QStringList finds;
    const auto found = [&](const char* begin, const char* end) {
        char text[kMaxProxyText];
        finds.append(QString::fromLatin1(text, formatFind(begin, end, text) - text));
        return true;
    };
    if (mode == MatchMode::Strict)
        scanStrict(bytes.constData(), bytes.constData() + bytes.size(), found);
    else {
        std::string decoded;
        const char* begin = bytes.constData();
        const char* end = cellsText(begin, begin + bytes.size(), decoded);
        scanCells(begin, end, found);
    }
    return finds;
}

template <std::size_t N> void expectFinds(const Case (&cases)[N], MatchMode mode)
{
    for (const Case& c : cases) {
        EXPECT_EQ(findsOf(c.page, mode), c.finds) << c.name;
        EXPECT_EQ(byteFindsOf(c.page, mode), c.finds) << c.name << " (bytes)";
    }
}

TEST(MatchModes, Strict)
{
    const QString nul(QChar(0));
    const Case cases[] = {
        {"four digits first", "1234.5.6.7:80", {}},
        {"port of seven digits", "1.2.3.4:80800", {}},
        {"octet over 255", "999.1.1.1:80", {}},
        {"port zero", "1.2.3.4:0", {}},
        {"in parentheses", "(1.2.3.4:80)", {"1.2.3.4:80"}},
        {"quoted in a list", "\"1.2.3.4:80\",", {"1.2.3.4:80"}},
        {"before a tag", "1.2.3.4:80</td>", {"1.2.3.4:80"}},
        {"dotted port", "1.2.3.4:80.5", {}},
        {"leading zeros", "01.2.3.4:080", {"1.2.3.4:80"}},
        {"the largest", "255.255.255.255:65535", {"255.255.255.255:65535"}},
        {"octet 256", "1.1.1.256:80", {}},
        {"port 65536", "1.1.1.1:65536", {}},
        {"port 1", "1.2.3.4:1", {"1.2.3.4:1"}},
        {"all zeros", "000.000.000.000:00001", {"0.0.0.0:1"}},
        {"octet of four digits with zeros", "0001.2.3.4:80", {}},
        {"port of six digits with zeros", "1.2.3.4:000080", {}},
        {"letter before", "a1.2.3.4:80", {}},
        {"letter after", "1.2.3.4:80a", {}},
        {"dot before", ".1.2.3.4:80", {}},
        {"in a longer dotted run", "1.1.2.3.4:80", {}},
        {"not a dot between numbers", "9.1.2x3.4:80", {}},
        {"underscore either side", "_1.2.3.4:80_", {"1.2.3.4:80"}},
        {"dot but no digit after", "1.2.3.4:80. 1.2.3.4:81.x", {"1.2.3.4:80", "1.2.3.4:81"}},
        {"letters are ASCII", "\u00e91.2.3.4:80\u00e9", {"1.2.3.4:80"}},
        {"another colon after", "1.2.3.4:80:90", {"1.2.3.4:80"}},
        {"address after a broken port", "1.2.3.4:5.6.7.8:90", {"5.6.7.8:90"}},
        {"in a URL", "http://192.0.2.4:8080/x", {"192.0.2.4:8080"}},
        {"apart is not strict", "1.2.3.4 8080 <td>1.2.3.4</td><td>8080</td>", {}},
        {"entities stay as written",
         "&#49;.2.3.4:80 1.2.3.4&#58;80 &#65;1.2.3.4:80",
         {"1.2.3.4:80"}},
        {"in order", "1.1.1.1:1 x 2.2.2.2:2", {"1.1.1.1:1", "2.2.2.2:2"}},
        {"nul hides the rest", "1.1.1.1:1" + nul + " 2.2.2.2:2", {"1.1.1.1:1"}},
        {"nul ends the port", "1.1.1.1:12" + nul + "3", {"1.1.1.1:12"}},
        {"across 64-character blocks",
         QString(60, u' ') + "10.20.30.40:50000 " + QString(50, u'x') + " 9.9.9.9:9",
         {"10.20.30.40:50000", "9.9.9.9:9"}},
    };
    expectFinds(cases, MatchMode::Strict);
}

TEST(MatchModes, Cells)
{
    const QString gap1024 = QString(1024, u' ');
    const QString tag1024 = "<td title=\"" + QString(1024 - 13, u'x') + "\">";
    const Case cases[] = {
        {"table cells", "<td>1.2.3.4</td><td>8080</td>", {"1.2.3.4:8080"}},
        {"cells on lines of their own", "<td>1.2.3.4</td>\n  <td> 3128 </td>", {"1.2.3.4:3128"}},
        {"JSON", R"({"ip":"1.2.3.4","port":8080})", {"1.2.3.4:8080"}},
        {"JSON with blanks and a quoted port",
         R"({"ip": "1.2.3.4", "port": "8080"})",
         {"1.2.3.4:8080"}},
        {"a blank", "1.2.3.4 8080", {"1.2.3.4:8080"}},
        {"a tab", "1.2.3.4\t8080", {"1.2.3.4:8080"}},
        {"a word between", "version 1.2.3.4 released 2019", {}},
        {"a cell between", "1.2.3.4</td><td>US</td><td>8080", {}},
        {"no port", "<td>1.2.3.4</td>", {}},
        {"a dotted group is no port",
         "<td>10.2.2.1</td><td>10.2.2.2</td><td>8080</td>",
         {"10.2.2.2:8080"}},
        {"strict's finds", "1.2.3.4:80 01.2.3.4:080", {"1.2.3.4:80", "1.2.3.4:80"}},
        {"a comment", "1.2.3.4<!-- 99 -->8080", {"1.2.3.4:8080"}},
        {"a comment holding >", "1.2.3.4<!-- a > b -->8080", {"1.2.3.4:8080"}},
        {"a comment never closed", "1.2.3.4<!-->8080", {}},
        {"digits in attributes", R"(1.2.3.4</td><td class="p2" data-x="7">8080)", {"1.2.3.4:8080"}},
        {"not a tag", "1.2.3.4<5>8080 1.2.3.4 < b>8080", {}},
        {"a tag never closed", "1.2.3.4 <td 8080", {}},
        {"separators",
         "1.2.3.4 | 80 1.2.3.5;81 1.2.3.6=82 1.2.3.7,83 1.2.3.8'84",
         {"1.2.3.4:80", "1.2.3.5:81", "1.2.3.6:82", "1.2.3.7:83", "1.2.3.8:84"}},
        {"other punctuation", "1.2.3.4 - 8080 1.2.3.4/8080 1.2.3.4.8080", {}},
        {"key in any case, either quote",
         "1.2.3.4 'PORT' : 81 1.2.3.5 \"Port\":\"82\"",
         {"1.2.3.4:81", "1.2.3.5:82"}},
        {"not the key", "1.2.3.4 port: 80 1.2.3.4 \"ports\":80 1.2.3.4 \"port':80", {}},
        {"port too large", "1.2.3.4 80800", {}},
        {"dotted port", "1.2.3.4 8080.5", {}},
        {"port zero", "1.2.3.4 0", {}},
        {"letters after the port", "1.2.3.4 8080abc", {}},
        {"letter before the address", "a1.2.3.4 80", {}},
        {"address in a longer dotted run", "1.2.3.4.5 80", {}},
        {"not a dot between numbers", "9.1.2x3.4 80 5.5-6.1x2.3 80", {}},
        {"octet over 255", "1.2.3.256 80", {}},
        {"no-break space", "1.2.3.4\u00a08080 1.2.3.5&nbsp;8081", {"1.2.3.4:8080", "1.2.3.5:8081"}},
        {"numeric entities",
         "&#49;.2.3.4:80 1&#x2e;2&#46;3.4 &#56;&#X30;",
         {"1.2.3.4:80", "1.2.3.4:80"}},
        {"an entity letter is a letter", "&#65;1.2.3.4:80", {}},
        {"entities make a tag", "1.2.3.4&#60;td&#62;80", {"1.2.3.4:80"}},
        {"a gap of 1024", "1.2.3.4" + gap1024 + "80", {"1.2.3.4:80"}},
        {"a gap of 1025", "1.2.3.4 " + gap1024 + "80", {}},
        {"a tag of 1024", "1.2.3.4" + tag1024 + "80", {"1.2.3.4:80"}},
        {"a tag of 1025", "1.2.3.4 " + tag1024 + "80", {}},
        {"a find inside a tag of the gap", R"(1.2.3.4<a title="5.6.7.8:90">80)", {"1.2.3.4:80"}},
        {"rows one after another",
         "<tr><td>1.1.1.1</td><td>80</td></tr><tr><td>2.2.2.2</td><td>8080</td></tr>",
         {"1.1.1.1:80", "2.2.2.2:8080"}},
        {"nul in the gap", QString("1.2.3.4 ") + QChar(0) + " 80", {}},
        {"nul in a tag", QString("1.2.3.4<td") + QChar(0) + ">80", {}},
    };
    expectFinds(cases, MatchMode::Cells);
}

TEST(MatchModes, ClassicPrintsAsWrittenTheOthersWithoutLeadingZeros)
{
    const QString page = "<td>01.002.3.4:0080</td>";
    EXPECT_EQ(findsOf(page, MatchMode::Classic), QStringList{"01.002.3.4:0080"});
    EXPECT_EQ(findsOf(page, MatchMode::Strict), QStringList{"1.2.3.4:80"});
    EXPECT_EQ(findsOf(page, MatchMode::Cells), QStringList{"1.2.3.4:80"});
}

} // namespace
