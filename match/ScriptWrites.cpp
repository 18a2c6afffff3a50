#include "match/ScriptWrites.h"

#include "match/ScriptExpression.h"

#include <vector>

namespace quarrix {

namespace {

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Where word (lower case) starts in text at or after from, its case ignored; npos if nowhere.
std::size_t findWord(std::u16string_view text, std::u16string_view word, std::size_t from)
{
    for (std::size_t at = text.find(u'<', from); at != std::u16string_view::npos;
         at = text.find(u'<', at + 1)) {
        std::size_t k = 0;
        while (k < word.size() && at + k < text.size() && lower(text[at + k]) == word[k])
            ++k;
        if (k == word.size())
            return at;
    }
    return std::u16string_view::npos;
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

std::u16string_view trimmed(std::u16string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isName(std::u16string_view s)
{
    if (s.empty())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        const bool letter =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9'))
            return false;
    }
    return true;
}

bool continues(char16_t c)
{
    return c == u'+' || c == u'-' || c == u'*' || c == u'^' || c == u'(' || c == u',' ||
           c == u'=' || c == u'.';
}

// The statements of a script's code: split at ; { } and at line ends that do not fall inside
// an expression, never inside a text literal or parentheses.
std::vector<std::u16string_view> statements(std::u16string_view code)
{
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    int depth = 0;
    char16_t quote = 0;
    char16_t lastSolid = 0; // the last character of the statement so far that is not a space
    const auto cut = [&](std::size_t end) {
        const std::u16string_view s = trimmed(code.substr(start, end - start));
        if (!s.empty())
            out.push_back(s);
        start = end + 1;
        lastSolid = 0;
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char16_t c = code[i];
        if (!isSpace(c))
            lastSolid = c;
        if (quote) {
            if (c == u'\\')
                ++i;
            else if (c == quote || c == u'\n')
                quote = 0;
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
        } else if (c == u'(' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u']') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (depth == 0 && (c == u';' || c == u'{' || c == u'}')) {
            cut(i);
        } else if (depth == 0 && c == u'\n') {
            // A line that ends in an operator, or one whose next solid character is one, goes
            // on. The look ahead passes over spaces only up to the next line's end.
            std::size_t next = i + 1;
            while (next < code.size() && (code[next] == u' ' || code[next] == u'\t'))
                ++next;
            const bool goesOn = (lastSolid != 0 && continues(lastSolid)) ||
                                (next < code.size() && continues(code[next]));
            if (!goesOn)
                cut(i);
        }
    }
    cut(code.size());
    return out;
}

// Hands each character of s outside text literals and parentheses (its place) to each, until
// each returns false; where that was, or npos.
template <typename Each> std::size_t atTopLevel(std::u16string_view s, Each each)
{
    int depth = 0;
    char16_t quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (quote) {
            if (c == u'\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'(' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u']') {
            --depth;
        } else if (depth == 0 && !each(i)) {
            return i;
        }
    }
    return std::u16string_view::npos;
}

// Where a top-level "=" of an assignment is (not ==, !=, <=, >=, =>), or npos.
std::size_t assignmentAt(std::u16string_view s)
{
    const std::size_t at = atTopLevel(s, [&](std::size_t i) { return s[i] != u'='; });
    if (at == std::u16string_view::npos)
        return at;
    const char16_t before = at > 0 ? s[at - 1] : 0;
    const char16_t after = at + 1 < s.size() ? s[at + 1] : 0;
    if (after == u'=' || after == u'>' || before == u'=' || before == u'!' || before == u'<' ||
        before == u'>')
        return std::u16string_view::npos;
    return at;
}

// The declarations of a var, let or const statement, at its top-level commas.
std::vector<std::u16string_view> declarations(std::u16string_view s)
{
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    atTopLevel(s, [&](std::size_t i) {
        if (s[i] == u',') {
            out.push_back(trimmed(s.substr(start, i - start)));
            start = i + 1;
        }
        return true;
    });
    out.push_back(trimmed(s.substr(start)));
    return out;
}

// Runs one statement on scope: an assignment sets its variable; a write, or an assignment to
// an innerHTML, adds its text to written.
void run(std::u16string_view s, ScriptScope& scope, std::u16string& written)
{
    for (const std::u16string_view keyword : {u"var ", u"let ", u"const "}) {
        if (s.substr(0, keyword.size()) == keyword) {
            for (const std::u16string_view d : declarations(s.substr(keyword.size())))
                run(d, scope, written);
            return;
        }
    }
    for (const std::u16string_view call : {u"document.write(", u"document.writeln("}) {
        if (s.substr(0, call.size()) == call && s.back() == u')') {
            const std::optional<ScriptValue> v =
                evaluateScript(s.substr(call.size(), s.size() - call.size() - 1), scope);
            if (v)
                written += v->written();
            return;
        }
    }
    const std::size_t eq = assignmentAt(s);
    if (eq == std::u16string_view::npos)
        return;
    std::u16string_view target = trimmed(s.substr(0, eq));
    const bool adds = !target.empty() && target.back() == u'+';
    if (adds)
        target = trimmed(target.substr(0, target.size() - 1));
    const std::optional<ScriptValue> v = evaluateScript(s.substr(eq + 1), scope);
    if (!v)
        return;
    constexpr std::u16string_view kInner = u".innerHTML";
    if (target.size() > kInner.size() && target.substr(target.size() - kInner.size()) == kInner) {
        // Another element's text: apart from what the block writes where it stands.
        written += u'\n';
        written += v->written();
        written += u'\n';
        return;
    }
    if (!isName(target))
        return;
    if (adds) {
        const ScriptValue* before = scope.find(target);
        if (!before)
            return;
        ScriptValue sum = *before;
        if (sum.isText || v->isText) {
            if (!scope.spend(sum.written().size() + v->written().size()))
                return;
            sum = ScriptValue{true, 0, sum.written() + v->written()};
        } else {
            sum.number += v->number;
        }
        scope.set(target, std::move(sum));
        return;
    }
    scope.set(target, *v);
}

} // namespace

std::optional<std::u16string> scriptWrites(std::u16string_view page)
{
    // Every text a variable lends, or + joins, is spent from this: the writes stay bounded.
    ScriptScope scope(page.size() + kWriteAllowance);
    struct Block {
        std::size_t open;  // where its start tag begins
        std::size_t after; // past its end tag
        std::u16string written;
    };
    std::vector<Block> blocks;
    std::size_t writtenInAll = 0;
    for (std::size_t open = findWord(page, u"<script", 0); open != std::u16string_view::npos;) {
        const std::size_t body = page.find(u'>', open);
        if (body == std::u16string_view::npos)
            break;
        const std::size_t close = findWord(page, u"</script", body + 1);
        const std::size_t end = close == std::u16string_view::npos ? page.size() : close;
        // Past the end tag's '>'; a block never closed runs to the page's end.
        const std::size_t closeEnd =
            close == std::u16string_view::npos ? close : page.find(u'>', close);
        const std::size_t after =
            closeEnd == std::u16string_view::npos ? page.size() : closeEnd + 1;
        Block b{open, after, {}};
        for (const std::u16string_view s : statements(page.substr(body + 1, end - body - 1))) {
            run(s, scope, b.written);
            if (b.written.size() > ScriptScope::kMostText)
                b.written.resize(ScriptScope::kMostText);
        }
        writtenInAll += b.written.size();
        blocks.push_back(std::move(b));
        if (after >= page.size())
            break;
        open = findWord(page, u"<script", after);
    }
    // Scripts that write nothing leave the page as it is, their code in its place.
    if (writtenInAll == 0)
        return std::nullopt;
    std::u16string out;
    out.reserve(page.size() + writtenInAll + blocks.size());
    std::size_t copied = 0;
    for (const Block& b : blocks) {
        out.append(page.substr(copied, b.open - copied));
        out.append(b.written);
        copied = b.after;
    }
    out.append(page.substr(copied));
    // The scripts themselves after the page, so that whatever their code holds is searched.
    for (const Block& b : blocks) {
        out.push_back(u'\n');
        out.append(page.substr(b.open, b.after - b.open));
    }
    // However the scripts were written, the bound holds.
    if (out.size() > 3 * page.size() + kWriteAllowance)
        out.resize(3 * page.size() + kWriteAllowance);
    return out;
}

std::u16string withScriptWrites(std::u16string_view page)
{
    std::optional<std::u16string> written = scriptWrites(page);
    return written ? std::move(*written) : std::u16string(page);
}

} // namespace quarrix
