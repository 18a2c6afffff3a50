// The line rules of a list, checked against the text box's list and the window-free list.
#include "lists/LineRules.h"
#include "lists/MemoryLineList.h"
#include "ui/LineList.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <memory>

using namespace quarrix;

namespace {

// The box is declared first, so it is built before the list that is handed its address and
// outlives it.
struct BoxList {
    QPlainTextEdit box;
    LineList list{&box};
};

// Holder owns one list of each kind, with whatever it needs kept alive beside it, and hands it out
// as Lines so one typed suite drives both.
template <typename T> struct Holder;
template <> struct Holder<LineList> {
    BoxList impl;
    Lines& list() { return impl.list; }
};
template <> struct Holder<MemoryLineList> {
    MemoryLineList impl;
    Lines& list() { return impl; }
};

template <typename T> class LineRules : public ::testing::Test {
protected:
    Holder<T> holder;
    // Bound after holder, which is declared above and so already built; listed before holder, this
    // would refer to an unbuilt list.
    Lines& list = holder.list();
};

using Implementations = ::testing::Types<LineList, MemoryLineList>;
TYPED_TEST_SUITE(LineRules, Implementations);

struct CountCase {
    const char16_t* text;
    int count;
    QStringList lines;
};

TYPED_TEST(LineRules, CountAndLinesFollowTheBreaks)
{
    // A final CR LF ends the last line rather than opening an empty one: "a\r\n" is one line,
    // "a\r\n\r\n" two, the second empty. The inputs already use CR LF, so text() must give each
    // back unchanged.
    const CountCase cases[] = {
        {u"", 0, {}},
        {u"a", 1, {"a"}},
        {u"a\r\n", 1, {"a"}},
        {u"a\r\n\r\n", 2, {"a", ""}},
        {u"a\r\nb", 2, {"a", "b"}},
        {u"\r\n", 1, {""}},
        {u"\r\n\r\nx", 3, {"", "", "x"}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        this->list.replaceAll(QString::fromUtf16(c.text));
        EXPECT_EQ(this->list.count(), c.count);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(this->list.line(i), c.lines.at(i)) << "line " << i;
        EXPECT_EQ(this->list.text(), QString::fromUtf16(c.text));
    }
}

TYPED_TEST(LineRules, LineOutsideTheListReadsEmpty)
{
    this->list.replaceAll("a\r\nb\r\n");
    // Every index outside 0 to count()-1 reads as a null string; with two lines, 2 is already
    // outside.
    EXPECT_EQ(this->list.line(2), QString());
    EXPECT_EQ(this->list.line(5), QString());
    EXPECT_EQ(this->list.line(-1), QString());
}

TYPED_TEST(LineRules, LongLineIsReadCut)
{
    // Lengths either side of the 4096-character read: 4095 and 4096 come back whole, 4097 and 5000
    // cut to their first 4096.
    for (const qsizetype length :
         {qsizetype{4095}, qsizetype{4096}, qsizetype{4097}, qsizetype{5000}}) {
        QString longLine;
        for (qsizetype i = 0; i < length; ++i)
            longLine += QLatin1Char(static_cast<char>('0' + i % 10));
        this->list.replaceAll("x\r\n" + longLine + "\r\ny");
        EXPECT_EQ(this->list.line(1), longLine.left(4096)) << length;
        EXPECT_EQ(this->list.text(), "x\r\n" + longLine + "\r\ny") << "whole text keeps it all";
    }
}

struct AppendCase {
    const char16_t* before;
    QStringList appended;
    const char16_t* after;
    int count;
};

TYPED_TEST(LineRules, AppendAddsOneLineEach)
{
    // After empty text or a final break, append adds the line and then CR LF; otherwise it adds CR
    // LF and then the line, so "a" + "x" gives "a\r\nx". An empty line still counts, so it always
    // leaves a final break. Breaks inside one string make several lines, and nothing from U+0000
    // on is kept.
    const AppendCase cases[] = {
        {u"", {"x"}, u"x\r\n", 1},
        {u"a", {"x"}, u"a\r\nx", 2},
        {u"a\r\n", {"x"}, u"a\r\nx\r\n", 2},
        {u"", {""}, u"\r\n", 1},
        {u"a", {""}, u"a\r\n\r\n", 2},
        {u"a\r\n", {""}, u"a\r\n\r\n", 2},
        {u"a", {"x", "y"}, u"a\r\nx\r\ny", 3},
        {u"a", {"", "y"}, u"a\r\n\r\ny\r\n", 3},
        {u"", {"x", "", "y"}, u"x\r\n\r\ny\r\n", 3},
        {u"", {"x\r\ny"}, u"x\r\ny\r\n", 2},
        {u"", {QString("x") + QChar(0) + "y"}, u"x\r\n", 1},
    };
    for (const AppendCase& c : cases) {
        const QString before = QString::fromUtf16(c.before);
        SCOPED_TRACE((before + " + " + c.appended.join('|')).toStdString());

        // Each case runs line by line and then as one appendLines batch, and both ways must give
        // the same text and count.
        this->list.replaceAll(before);
        for (const QString& s : c.appended)
            this->list.append(s);
        EXPECT_EQ(this->list.text(), QString::fromUtf16(c.after)) << "one by one";
        EXPECT_EQ(this->list.count(), c.count);

        this->list.replaceAll(before);
        this->list.appendLines(c.appended);
        EXPECT_EQ(this->list.text(), QString::fromUtf16(c.after)) << "as one batch";
        EXPECT_EQ(this->list.count(), c.count);
    }
}

TYPED_TEST(LineRules, SkippedBatchAppendsNothing)
{
    this->list.replaceAll("a\r\n");
    // When the callable returns true, appendLines leaves the text alone; when it returns false,
    // the whole batch goes in.
    this->list.appendLines({"x", "y"}, [] { return true; });
    EXPECT_EQ(this->list.text(), "a\r\n");
    this->list.appendLines({"x", "y"}, [] { return false; });
    EXPECT_EQ(this->list.text(), "a\r\nx\r\ny\r\n");
}

TYPED_TEST(LineRules, ClearEmptiesTheText)
{
    this->list.replaceAll("a\r\nb");
    this->list.clear();
    EXPECT_EQ(this->list.text(), QString());
    EXPECT_EQ(this->list.count(), 0);
    // After clear the text is empty again, so an append ends in CR LF as on a new list.
    this->list.append("x");
    EXPECT_EQ(this->list.text(), "x\r\n");
}

TYPED_TEST(LineRules, ReplaceAllMakesEveryBreakCrLf)
{
    // Each lone LF and lone CR becomes CR LF, so "\r\r\n" and "\n\r" are two breaks each;
    // everything from the first U+0000 on is dropped, and tabs and spaces stay.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},      {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb"},    {"a\n\rb", "a\r\n\r\nb"},
        {"a\r\n\nb", "a\r\n\r\nb"},    {QString("a\r\nb") + QChar(0) + "\r\nc", "a\r\nb"},
        {QString(QChar(0)) + "a", ""}, {"tab\there  blank ", "tab\there  blank "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        this->list.replaceAll(c.in);
        EXPECT_EQ(this->list.text(), c.out);
    }
}

TYPED_TEST(LineRules, OnlyCrAndLfEndALine)
{
    // A text document ends blocks at these too; in a list they are characters of the line.
    const QString others = u"a\u2029b\uFDD0c\uFDD1d\u2028e\u000Bf\u000Cg\u0085h"_qs;
    const QString replacement(QChar(0xFFFD));
    const struct {
        QString in;
        QStringList lines;
    } cases[] = {
        {others + "\r\n", {others}},
        {u"\u2029\r\n\u2029\u2029"_qs, {u"\u2029"_qs, u"\u2029\u2029"_qs}},
        // A replacement character beside them is read as itself.
        {u"\u2029"_qs + replacement + u"\uFDD0"_qs + replacement,
         {u"\u2029"_qs + replacement + u"\uFDD0"_qs + replacement}},
        {replacement + "\n" + replacement, {replacement, replacement}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        this->list.replaceAll(c.in);
        ASSERT_EQ(this->list.count(), c.lines.size());
        for (int i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(this->list.line(i), c.lines.at(i));
        // The expected text is the lines joined by CR LF, plus a final CR LF only when the input
        // ended in LF.
        EXPECT_EQ(this->list.text(), c.lines.join("\r\n") + (c.in.endsWith(u'\n') ? "\r\n" : ""));
    }

    this->list.replaceAll(u"x\u2029"_qs);
    this->list.appendLines({u"\uFDD1y"_qs, replacement});
    this->list.append(u"z\u2029"_qs);
    EXPECT_EQ(this->list.text(), u"x\u2029\r\n\uFDD1y\r\n"_qs + replacement + u"\r\nz\u2029"_qs);
    EXPECT_EQ(this->list.count(), 4);
    EXPECT_EQ(this->list.line(2), replacement);
}

TYPED_TEST(LineRules, ReplaceAllPastCapacityFailsAndKeepsTheOldText)
{
    // As a list of kMemoCapacity would, without its gigabytes.
    constexpr qsizetype kCapacity = 1000;
    // The capacity is 1000 characters for the rest of the test; text one character over throws and
    // the old text stays.
    const ScopedMemoCapacity small(kCapacity);
    this->list.replaceAll("old\r\n");
    try {
        this->list.replaceAll(QString(kCapacity + 1, u'x'));
        FAIL() << "no error";
    } catch (const MemoCapacityError& e) {
        EXPECT_STREQ(e.what(), "Text exceeds memo capacity");
    }
    EXPECT_EQ(this->list.text(), "old\r\n");

    // A text of exactly the capacity is taken, and the CR LF a lone LF becomes counts.
    const QString line = QString(98, u'y') + u'\n';
    // Nine lines of 98 y and LF count 100 each once LF becomes CR LF, 900 in all; 98 z and a lone
    // CR, also made CR LF, reach exactly 1000 in ten lines. One more z makes 1001 and is refused.
    QString atCapacity = line.repeated(kCapacity / 100 - 1);
    atCapacity += QString(98, u'z') + u'\r';
    this->list.replaceAll(atCapacity);
    EXPECT_EQ(this->list.count(), kCapacity / 100);
    atCapacity += u'z';
    EXPECT_THROW(this->list.replaceAll(atCapacity), MemoCapacityError);
    EXPECT_EQ(this->list.count(), kCapacity / 100);
}

TEST(MemoryLineList, TakesTextsPastTheOldSixteenMebicharacters)
{
    // A sites file of a million lines, and one line of 20 MB: what the lists once refused.
    QString many = QStringLiteral("http://127.0.0.1/list/p0000000\n").repeated(600000);
    // Each line is 30 characters and an LF; adding one per line for the CR each LF gains gives
    // 19,200,000, past 16 Mi, which is 16,777,216.
    const qsizetype size = many.size();
    MemoryLineList list;
    list.replaceAll(std::move(many));
    EXPECT_EQ(list.count(), 600000);
    EXPECT_EQ(list.line(599999), "http://127.0.0.1/list/p0000000");
    EXPECT_GT(size + 600000, qsizetype{16} * 1024 * 1024);

    // Twenty million characters without a break are one line, read back cut to kMaxLineRead.
    list.replaceAll(QString(20 * 1000 * 1000, u'x'));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.line(0).size(), kMaxLineRead);
}

TEST(LineListBox, EqualTextLeavesTheBoxAlone)
{
    QPlainTextEdit box;
    LineList list(&box);
    list.replaceAll("a\nb\n");
    box.document()->setModified(false);
    box.moveCursor(QTextCursor::End);
    // This text equals the box's once its breaks are CR LF, so the box is not touched: it stays
    // unmodified and its cursor stays at the end, position 4. Different text still replaces it.
    list.replaceAll("a\r\nb\r\n");
    EXPECT_FALSE(box.document()->isModified());
    EXPECT_EQ(box.textCursor().position(), 4) << "the cursor stays where it was";
    list.replaceAll("a\r\nc\r\n");
    EXPECT_EQ(list.text(), "a\r\nc\r\n");
}

TEST(LineListBox, TypedTextIsPartOfTheList)
{
    QPlainTextEdit box;
    LineList list(&box);
    // Text set in the box directly is read by the list, its LF given back as CR LF.
    box.setPlainText("first\nsecond");
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.line(1), "second");
    EXPECT_EQ(list.text(), "first\r\nsecond");
}

} // namespace
