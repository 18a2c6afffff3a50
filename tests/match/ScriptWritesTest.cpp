// What a page's scripts write, read without running them: each expression the reader knows,
// each way pages hide a port (a page made for the test in the shape of each), and the bound
// on what a page can make the reader write.
#include "match/ScriptWrites.h"
#include "match/FindSink.h"
#include "match/HiddenElements.h"
#include "match/ScriptExpression.h"
#include "match/SearchText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quarrix;

namespace {

std::u16string wide(std::string_view s)
{
    return {s.begin(), s.end()};
}

std::string narrow(std::u16string_view s)
{
    std::string out;
    for (const char16_t c : s)
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

TEST(ScriptExpression, EachExpressionIsReadAsTheScriptWouldCompute)
{
    ScriptScope scope;
    ASSERT_TRUE(scope.set(u"a", ScriptValue{false, 5, {}}));
    ASSERT_TRUE(scope.set(u"b", ScriptValue{false, 3, {}}));
    ASSERT_TRUE(scope.set(u"t", ScriptValue{true, 0, u"80"}));
    const struct {
        const char* expression;
        const char* written; // nullptr: not read
    } cases[] = {
        {"a^b", "6"},
        {"7^a+b", "15"}, // + binds tighter than ^
        {"(7^a)+b", "5"},
        {"a*b-1", "14"},
        {"-a+10", "5"},
        {"0x1F90", "8080"},
        {"\":\"+a+b", ":53"},
        {"a+b+\":\"", "8:"},
        {"t+a", "805"},
        {"'\\x38'+0", "80"},
        {"parseInt('1F90',16)", "8080"},
        {"parseInt(\"0x1f90\", 16)", "8080"},
        {"parseInt('3128')", "3128"},
        {"atob('ODA4MA==')", "8080"},
        {"window.atob('ODA4MA')", "8080"},
        {"Base64.decode(\"MzEyOA==\")", "3128"},
        {"unescape('%38%30%u0038%30')", "8080"},
        {"decodeURIComponent('%3A80')", ":80"},
        {"String.fromCharCode(56,48)", "80"},
        {"String.fromCharCode(0x38, 40+8)", "80"},
        {"nobody", nullptr},
        {"a^t", nullptr},
        {"a+", nullptr},
        {"atob('not base64!')", nullptr},
        {"eval('1')", nullptr},
        {"9007199254740993*2", nullptr},
        {"12ab", nullptr},
        {"1.5", nullptr},
        {"'open", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::optional<ScriptValue> v = evaluateScript(wide(c.expression), scope);
        ASSERT_EQ(v.has_value(), c.written != nullptr);
        if (v) {
            EXPECT_EQ(narrow(v->written()), c.written);
        }
    }
    std::string deep(40, '(');
    deep += "1" + std::string(40, ')');
    EXPECT_FALSE(evaluateScript(wide(deep), scope)) << "nesting is bounded";
    EXPECT_FALSE(evaluateScript(std::u16string(kMostLength + 1, u'1'), scope))
        << "and so is length";
}

std::u16string fixture(const std::string& name)
{
    std::ifstream in(std::string(QUARRIX_MATCH_FIXTURES) + "/hidden-ports/" + name);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return wide(bytes.str());
}

struct Collect : FindSink {
    std::vector<std::string> finds;
    bool write(std::string_view text) override
    {
        finds.emplace_back(text);
        return true;
    }
};

TEST(ScriptWrites, EachWayOfHidingAPortIsReadAndItsFindFoundAsACellsFind)
{
    const struct {
        const char* page;
        std::vector<std::string> finds;
    } cases[] = {
        {"xor-ports.html", {"10.0.0.1:3128"}},
        {"digit-variables.html", {"192.168.5.5:8080"}},
        {"hex-port.html", {"172.16.0.9:8080"}},
        {"base64.html", {"10.1.2.3:8080", "10.9.8.7:3128"}},
        {"percent.html", {"10.2.3.4:80", "10.2.3.5:8118"}},
        {"char-codes.html", {"10.5.6.7:8088", "10.5.6.8:3128"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::u16string page = fixture(c.page);
        ASSERT_FALSE(page.empty());
        Collect before;
        searchText(page, MatchMode::Cells, before);
        EXPECT_TRUE(before.finds.empty()) << "hidden from a reader of the text alone";
        Collect after;
        searchText(withScriptWrites(page), MatchMode::Cells, after);
        EXPECT_EQ(after.finds, c.finds);
    }
}

TEST(HiddenElements, TheDecoysAPagesOwnStyleHidesAreDropped)
{
    const std::u16string page = fixture("decoys.html");
    ASSERT_FALSE(page.empty());
    Collect plain;
    searchText(page, MatchMode::Cells, plain);
    EXPECT_EQ(plain.finds,
              (std::vector<std::string>{"10.99.99.99:81", "10.3.4.6:3128", "10.66.66.66:8080"}))
        << "what a reader of the text alone is given, decoys and all";
    Collect seen;
    searchText(withoutHiddenElements(page), MatchMode::Cells, seen);
    EXPECT_EQ(seen.finds, (std::vector<std::string>{"10.3.4.5:80", "10.3.4.6:3128"}))
        << "what a reader of the page sees";
    const struct {
        const char* html;
        const char* left;
    } cases[] = {
        {"a<b style='display:none'>x<b>y</b>z</b>c", "ac"}, // nested, counted
        {"a<i style=\"visibility: hidden\">x</i>c", "ac"},
        {"a<i style=\"display:none-ish\">x</i>c", "a<i style=\"display:none-ish\">x</i>c"},
        {"a<br style='display:none'/>c", "ac"},
        {"a<span style='display:none'>never closed", "anever closed"},
        {"<p class=\"big\">kept</p>", "<p class=\"big\">kept</p>"},
        // After one never closed, the ends of the others are read from the tags of every name.
        {"a<x1 style='display:none'>b<x2 style='display:none'>c</x2>d", "abd"},
        {"a<x1 style='display:none'>b<x2 style='display:none'><x2>c</x2>d</x2>e", "abe"},
        {"<<<a style='display:none'>x</a>y", "<<y"},
        {"a<b style='display:none'>x<c", "ax<c"}, // no '>' after "<c": no tag
    };
    for (const auto& c : cases)
        EXPECT_EQ(narrow(withoutHiddenElements(wide(c.html))), c.left) << c.html;
}

TEST(ScriptWrites, EachStatementIsRunAsTheScriptWouldOrNotAtAll)
{
    const struct {
        const char* code;
        const char* written; // nullptr: nothing
    } cases[] = {
        {"var a=1, b=2;document.write(a+b)", "3"},
        {"let x='8'; x+=0; document.write(x)", "80"},
        {"a='10.0.0.1:'; a+=3128; document.write(a)", "10.0.0.1:3128"},
        {"a=1; a+=' 2'; document.write(a)", "1 2"},
        // A number stays within 2^53: the sum past it is not made.
        {"a=4503599627370496;a+=a;a+=a;document.write(a)", "9007199254740992"},
        // No statement of ours: a keyword in a declaration is not read as one again.
        {"var var a=1;document.write(a)", nullptr},
        {"a+=1;document.write(a)", nullptr}, // a variable never set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string block = std::string("<script>") + c.code + "</script>";
        const std::u16string page = wide("<p>" + block + "</p>");
        const std::optional<std::u16string> read = scriptWrites(page);
        ASSERT_EQ(read.has_value(), c.written != nullptr);
        if (read) {
            EXPECT_EQ(narrow(*read), "<p>" + std::string(c.written) + "</p>\n" + block);
        }
    }
}

TEST(ScriptWrites, TheCodeStaysSearchedAndAPageCannotMakeTheTextGrowPastItsBound)
{
    const std::u16string page = wide("<p><script>var list = '10.7.7.7:8080';</script></p>");
    Collect found;
    searchText(withScriptWrites(page), MatchMode::Cells, found);
    EXPECT_EQ(found.finds, std::vector<std::string>{"10.7.7.7:8080"}) << "a literal in the code";

    // A block never closed runs to the page's end (found by the fuzz target).
    const std::u16string open = wide("<p><script>document.write('10.8.8.8:80')");
    EXPECT_EQ(narrow(withScriptWrites(open)),
              "<p>10.8.8.8:80\n<script>document.write('10.8.8.8:80')");

    // A variable of 10,000 characters written 20,000 times: the budget runs out.
    std::string big = "<script>a='" + std::string(10000, 'x') + "';";
    for (int i = 0; i < 20000; ++i)
        big += "document.write(a);";
    big += "</script>";
    const std::u16string grown = withScriptWrites(wide(big));
    EXPECT_LE(grown.size(), maxScriptWrites(big.size()));
    EXPECT_EQ(maxScriptWrites(big.size()), 3 * big.size() + 256 * 1024);
    EXPECT_GE(grown.size(), big.size() + 6 * 10000) << "what fits is written";
}

} // namespace
