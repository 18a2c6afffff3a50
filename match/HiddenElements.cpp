#include "match/HiddenElements.h"

#include <set>
#include <vector>

namespace quarrix {

namespace {

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isNamePart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_';
}

// Lower case, without spaces: "Display : None" reads "display:none".
std::u16string squeezed(std::u16string_view s)
{
    std::u16string out;
    for (const char16_t c : s)
        if (!isSpace(c))
            out.push_back(lower(c));
    return out;
}

bool hides(std::u16string_view declarations)
{
    const std::u16string d = squeezed(declarations);
    for (const std::u16string_view rule : {u"display:none", u"visibility:hidden"}) {
        for (std::size_t at = d.find(rule); at != std::u16string::npos; at = d.find(rule, at + 1)) {
            // A whole declaration: "display:none" but not "display:none-ish" nor "xdisplay".
            const bool starts = at == 0 || d[at - 1] == u';' || d[at - 1] == u'{' ||
                                d[at - 1] == u'"' || d[at - 1] == u'\'';
            const std::size_t end = at + rule.size();
            const bool ends = end == d.size() || d[end] == u';' || d[end] == u'!' ||
                              d[end] == u'}' || d[end] == u'"' || d[end] == u'\'';
            if (starts && ends)
                return true;
        }
    }
    return false;
}

// Where "<name" (lower case) starts at or after from, its case ignored.
std::size_t findTag(std::u16string_view text, std::u16string_view name, std::size_t from)
{
    for (std::size_t at = text.find(u'<', from); at != std::u16string_view::npos;
         at = text.find(u'<', at + 1)) {
        std::size_t k = 0;
        while (k < name.size() && at + 1 + k < text.size() && lower(text[at + 1 + k]) == name[k])
            ++k;
        if (k == name.size() && (at + 1 + k >= text.size() || !isNamePart(text[at + 1 + k])))
            return at;
    }
    return std::u16string_view::npos;
}

// The classes the page's <style> blocks hide by a rule of their own.
std::set<std::u16string> hiddenClasses(std::u16string_view page)
{
    std::set<std::u16string> out;
    for (std::size_t open = findTag(page, u"style", 0); open != std::u16string_view::npos;) {
        const std::size_t body = page.find(u'>', open);
        if (body == std::u16string_view::npos)
            break;
        std::size_t close = findTag(page, u"/style", body);
        if (close == std::u16string_view::npos)
            close = page.size();
        const std::u16string_view css = page.substr(body + 1, close - body - 1);
        for (std::size_t at = 0; at < css.size();) {
            const std::size_t brace = css.find(u'{', at);
            if (brace == std::u16string_view::npos)
                break;
            const std::size_t end = css.find(u'}', brace);
            const std::u16string_view selectors = css.substr(at, brace - at);
            const std::u16string_view declarations = css.substr(
                brace + 1, (end == std::u16string_view::npos ? css.size() : end) - brace - 1);
            if (hides(declarations)) {
                // Each selector of the list that is a class alone, or a tag and a class.
                std::size_t from = 0;
                while (from <= selectors.size()) {
                    const std::size_t comma =
                        std::min(selectors.find(u',', from), selectors.size());
                    std::u16string one = squeezed(selectors.substr(from, comma - from));
                    const std::size_t dot = one.find(u'.');
                    bool simple = dot != std::u16string::npos && dot + 1 < one.size();
                    for (std::size_t i = 0; simple && i < one.size(); ++i)
                        simple = i == dot || isNamePart(one[i]);
                    if (simple)
                        out.insert(one.substr(dot + 1));
                    from = comma + 1;
                }
            }
            at = end == std::u16string_view::npos ? css.size() : end + 1;
        }
        if (close >= page.size())
            break;
        open = findTag(page, u"style", close + 1);
    }
    return out;
}

// The value of an attribute in a start tag's text (after its name), or none.
bool attribute(std::u16string_view tag, std::u16string_view name, std::u16string_view& value)
{
    for (std::size_t at = 0; at < tag.size();) {
        while (at < tag.size() && !isNamePart(tag[at]))
            ++at;
        const std::size_t start = at;
        while (at < tag.size() && isNamePart(tag[at]))
            ++at;
        const std::u16string_view found = tag.substr(start, at - start);
        std::size_t k = at;
        while (k < tag.size() && isSpace(tag[k]))
            ++k;
        if (k >= tag.size() || tag[k] != u'=')
            continue;
        ++k;
        while (k < tag.size() && isSpace(tag[k]))
            ++k;
        std::size_t vStart = k, vEnd = k;
        if (k < tag.size() && (tag[k] == u'"' || tag[k] == u'\'')) {
            const std::size_t q = tag.find(tag[k], k + 1);
            vStart = k + 1;
            vEnd = q == std::u16string_view::npos ? tag.size() : q;
            at = vEnd + 1;
        } else {
            while (vEnd < tag.size() && !isSpace(tag[vEnd]) && tag[vEnd] != u'>')
                ++vEnd;
            at = vEnd;
        }
        bool same = found.size() == name.size();
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = lower(found[i]) == name[i];
        if (same) {
            value = tag.substr(vStart, vEnd - vStart);
            return true;
        }
    }
    return false;
}

bool hiddenTag(std::u16string_view tag, const std::set<std::u16string>& classes)
{
    std::u16string_view value;
    if (attribute(tag, u"style", value) && hides(value))
        return true;
    if (classes.empty() || !attribute(tag, u"class", value))
        return false;
    for (std::size_t at = 0; at < value.size();) {
        while (at < value.size() && isSpace(value[at]))
            ++at;
        const std::size_t start = at;
        while (at < value.size() && !isSpace(value[at]))
            ++at;
        std::u16string one;
        for (std::size_t i = start; i < at; ++i)
            one.push_back(lower(value[i]));
        if (!one.empty() && classes.count(one))
            return true;
    }
    return false;
}

} // namespace

bool mayHideElements(std::u16string_view page)
{
    const auto named = [&](std::size_t at, std::u16string_view word) {
        for (std::size_t k = 0; k < word.size(); ++k)
            if (lower(page[at + k]) != word[k])
                return false;
        return true;
    };
    // Both words end in y: the rest is looked at only there.
    for (std::size_t at = 6; at < page.size(); ++at) {
        if ((page[at] | 0x20) != u'y')
            continue;
        if (named(at - 6, u"display") || (at >= 9 && named(at - 9, u"visibility")))
            return true;
    }
    return false;
}

std::u16string withoutHiddenElements(std::u16string_view page)
{
    const std::set<std::u16string> classes = hiddenClasses(page);
    std::set<std::u16string> neverClosed;
    std::u16string out;
    out.reserve(page.size());
    std::size_t copied = 0;
    for (std::size_t at = page.find(u'<'); at != std::u16string_view::npos;) {
        std::size_t nameEnd = at + 1;
        while (nameEnd < page.size() && isNamePart(page[nameEnd]))
            ++nameEnd;
        const std::size_t tagEnd = page.find(u'>', nameEnd);
        if (nameEnd == at + 1 || tagEnd == std::u16string_view::npos) {
            at = page.find(u'<', at + 1);
            continue;
        }
        const std::u16string_view tag = page.substr(nameEnd, tagEnd - nameEnd);
        if (!hiddenTag(tag, classes)) {
            at = page.find(u'<', tagEnd);
            continue;
        }
        std::u16string name;
        for (std::size_t i = at + 1; i < nameEnd; ++i)
            name.push_back(lower(page[i]));
        // Its end, elements of its name inside it counted, in one pass over the tags after it;
        // a self-closed one is its tag, and so is one never closed (a name seen never closed
        // after a place is not looked for again).
        std::size_t end = tagEnd + 1;
        if (page[tagEnd - 1] != u'/' && !neverClosed.count(name)) {
            int depth = 1;
            std::size_t look = page.find(u'<', tagEnd + 1);
            for (; look != std::u16string_view::npos; look = page.find(u'<', look + 1)) {
                const bool closes = look + 1 < page.size() && page[look + 1] == u'/';
                const std::size_t from = look + (closes ? 2 : 1);
                std::size_t k = 0;
                while (k < name.size() && from + k < page.size() &&
                       lower(page[from + k]) == name[k])
                    ++k;
                if (k != name.size() || (from + k < page.size() && isNamePart(page[from + k])))
                    continue;
                depth += closes ? -1 : 1;
                if (depth == 0)
                    break;
            }
            if (look == std::u16string_view::npos) {
                neverClosed.insert(name);
            } else {
                const std::size_t close = page.find(u'>', look);
                end = close == std::u16string_view::npos ? page.size() : close + 1;
            }
        }
        out.append(page.substr(copied, at - copied));
        copied = end;
        at = end < page.size() ? page.find(u'<', end) : std::u16string_view::npos;
    }
    out.append(page.substr(std::min(copied, page.size())));
    return out;
}

} // namespace quarrix
