#include "match/ScriptWrites.h"

#include "match/FindChar.h"
#include "match/ScriptExpression.h"

#include <algorithm>
#include <vector>

namespace quarrix {

namespace {

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Where word (lower case, "<" and at least one more) starts in text at or after from, its case
// ignored; npos if nowhere.
std::size_t findWord(std::u16string_view text, std::u16string_view word, std::size_t from)
{
    const char16_t* const begin = text.data();
    const char16_t* const end = begin + text.size();
    for (const char16_t* p = begin + std::min(from, text.size());; ++p) {
        p = scan::findPair(p, end, word[0], word[1]);
        if (p == end)
            return std::u16string_view::npos;
        std::size_t k = 1;
        while (k < word.size() && p + k < end && lower(p[k]) == word[k])
            ++k;
        if (k == word.size())
            return static_cast<std::size_t>(p - begin);
    }
}

// Where c is in text at or after from; npos if nowhere.
std::size_t findAt(std::u16string_view text, char16_t c, std::size_t from)
{
    const char16_t* const end = text.data() + text.size();
    const char16_t* const at = scan::findChar(text.data() + std::min(from, text.size()), end, c);
    return at == end ? std::u16string_view::npos : static_cast<std::size_t>(at - text.data());
}

std::u16string_view trimmed(std::u16string_view s)
{
    while (!s.empty() && isScriptSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isScriptSpace(s.back()))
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
        if (!isScriptSpace(c))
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

// Counts characters read, when there is a count to keep.
void count(DecodeWork* work, std::size_t characters)
{
    if (work)
        work->add(characters);
}

// Runs a write, or an assignment, on scope: an assignment sets its variable; a write, or an
// assignment to an innerHTML, adds its text to written. Each is read a few times at most.
void assign(std::u16string_view s, ScriptScope& scope, std::u16string& written, DecodeWork* work)
{
    count(work, s.size());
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
        if (before->isText || v->isText) {
            // Paid for before the variable's text is copied.
            if (!scope.spend(before->writtenSize() + v->writtenSize()))
                return;
            scope.set(target, ScriptValue{true, 0, before->written() + v->written()});
            return;
        }
        const std::int64_t sum = before->number + v->number;
        if (sum > ScriptScope::kMostNumber || sum < -ScriptScope::kMostNumber)
            return;
        scope.set(target, ScriptValue{false, sum, {}});
        return;
    }
    scope.set(target, *v);
}

// Runs one statement on scope: a var, let or const statement each of its declarations, as
// assignments (a keyword inside one is no statement of ours, and is not read again).
void run(std::u16string_view s, ScriptScope& scope, std::u16string& written, DecodeWork* work)
{
    for (const std::u16string_view keyword : {u"var ", u"let ", u"const "}) {
        if (s.substr(0, keyword.size()) == keyword) {
            count(work, s.size());
            for (const std::u16string_view d : declarations(s.substr(keyword.size())))
                assign(d, scope, written, work);
            return;
        }
    }
    assign(s, scope, written, work);
}

} // namespace

bool scriptWrites(std::u16string_view page, std::u16string& out, std::size_t from, DecodeWork* work)
{
    const auto charge = [work](std::size_t characters) { count(work, characters); };
    // What a search from a place passed over, to where it found its character or to the end.
    const auto searched = [&](std::size_t start, std::size_t found) {
        charge((found == std::u16string_view::npos ? page.size() : found) -
               std::min(start, page.size()));
        return found;
    };
    const auto nextScript = [&](std::size_t start) {
        return searched(start, findWord(page, u"<script", start));
    };
    // Every text a variable lends, or + joins, is spent from this: the writes stay bounded.
    ScriptScope scope(page.size() + kWriteAllowance);
    struct Block {
        std::size_t open;  // where its start tag begins
        std::size_t after; // past its end tag
        std::u16string written;
    };
    std::vector<Block> blocks;
    std::size_t writtenInAll = 0;
    for (std::size_t open = nextScript(from); open != std::u16string_view::npos;) {
        const std::size_t body = searched(open, findAt(page, u'>', open));
        if (body == std::u16string_view::npos)
            break;
        const std::size_t close = searched(body + 1, findWord(page, u"</script", body + 1));
        const std::size_t end = close == std::u16string_view::npos ? page.size() : close;
        // Past the end tag's '>'; a block never closed runs to the page's end.
        const std::size_t closeEnd =
            close == std::u16string_view::npos ? close : searched(close, findAt(page, u'>', close));
        const std::size_t after =
            closeEnd == std::u16string_view::npos ? page.size() : closeEnd + 1;
        Block b{open, after, {}};
        const std::u16string_view code = page.substr(body + 1, end - body - 1);
        charge(code.size());
        for (const std::u16string_view s : statements(code)) {
            run(s, scope, b.written, work);
            if (b.written.size() > ScriptScope::kMostText)
                b.written.resize(ScriptScope::kMostText);
        }
        writtenInAll += b.written.size();
        blocks.push_back(std::move(b));
        if (after >= page.size())
            break;
        open = nextScript(after);
    }
    charge(scope.spent());
    // Scripts that write nothing leave the page as it is, their code in its place.
    if (writtenInAll == 0)
        return false;
    out.clear();
    out.reserve(std::min(page.size() + writtenInAll + blocks.size(), maxScriptWrites(page.size())));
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
    if (out.size() > maxScriptWrites(page.size()))
        out.resize(maxScriptWrites(page.size()));
    charge(out.size());
    return true;
}

std::optional<std::u16string> scriptWrites(std::u16string_view page)
{
    std::u16string out;
    if (!scriptWrites(page, out))
        return std::nullopt;
    return out;
}

std::u16string withScriptWrites(std::u16string_view page)
{
    std::optional<std::u16string> written = scriptWrites(page);
    return written ? std::move(*written) : std::u16string(page);
}

} // namespace quarrix
