#include "match/HiddenElements.h"

#include "match/FindChar.h"

#include <algorithm>
#include <map>
#include <optional>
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

// The page's text and what its searches cost.
class Text {
public:
    Text(std::u16string_view page, DecodeWork* work) : page_(page), work_(work) {}

    std::u16string_view page() const { return page_; }

    // Where c is at or after from; npos if nowhere.
    std::size_t find(char16_t c, std::size_t from) const
    {
        const char16_t* const begin = page_.data() + std::min(from, page_.size());
        const char16_t* const end = page_.data() + page_.size();
        return found(begin, scan::findChar(begin, end, c));
    }

    // Where "<name" (lower case) starts at or after from, its case ignored.
    std::size_t findTag(std::u16string_view name, std::size_t from) const
    {
        const char16_t* const begin = page_.data() + std::min(from, page_.size());
        const char16_t* const end = page_.data() + page_.size();
        for (const char16_t* p = begin;; ++p) {
            p = scan::findPair(p, end, u'<', name[0]);
            if (p == end)
                return found(begin, end);
            std::size_t k = 1;
            while (k < name.size() && p + 1 + k < end && lower(p[1 + k]) == name[k])
                ++k;
            if (k == name.size() && (p + 1 + k >= end || !isNamePart(p[1 + k])))
                return found(begin, p);
        }
    }

    // Counts characters looked at other than by the searches above.
    void read(std::size_t n) const
    {
        if (work_)
            work_->add(n);
    }

private:
    std::size_t found(const char16_t* from, const char16_t* at) const
    {
        read(static_cast<std::size_t>(at - from));
        return at == page_.data() + page_.size() ? std::u16string_view::npos
                                                 : static_cast<std::size_t>(at - page_.data());
    }

    std::u16string_view page_;
    DecodeWork* work_;
};

// The classes the page's <style> blocks hide by a rule of their own.
std::set<std::u16string> hiddenClasses(const Text& text)
{
    const std::u16string_view page = text.page();
    std::set<std::u16string> out;
    for (std::size_t open = text.findTag(u"style", 0); open != std::u16string_view::npos;) {
        const std::size_t body = text.find(u'>', open);
        if (body == std::u16string_view::npos)
            break;
        std::size_t close = text.findTag(u"/style", body);
        if (close == std::u16string_view::npos)
            close = page.size();
        const std::u16string_view css = page.substr(body + 1, close - body - 1);
        // Its rules: each character read a few times at most.
        text.read(css.size());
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
        open = text.findTag(u"style", close + 1);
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

// The tags "<name" and "</name" of every name after a place in the page, read once: where an
// element whose start tag ends at a given place closes, elements of its name inside it counted,
// as the search tag by tag would find it.
class Closes {
public:
    Closes(const Text& text, std::size_t from)
    {
        const std::u16string_view page = text.page();
        for (std::size_t at = text.find(u'<', from); at != std::u16string_view::npos;
             at = text.find(u'<', at + 1)) {
            const bool closes = at + 1 < page.size() && page[at + 1] == u'/';
            std::size_t end = at + (closes ? 2 : 1);
            std::u16string name;
            for (; end < page.size() && isNamePart(page[end]); ++end)
                name.push_back(lower(page[end]));
            text.read(end - at);
            if (name.empty())
                continue;
            Tags& tags = names_[name];
            tags.at.push_back(at);
            tags.depth.push_back(closes ? -1 : 1);
        }
        for (auto& entry : names_)
            entry.second.match();
    }

    // The '<' of the end tag of the element of name whose start tag ends at tagEnd, or npos.
    std::size_t after(std::u16string_view name, std::size_t tagEnd) const
    {
        const auto found = names_.find(name);
        if (found == names_.end())
            return std::u16string_view::npos;
        const Tags& tags = found->second;
        const auto first = std::upper_bound(tags.at.begin(), tags.at.end(), tagEnd);
        if (first == tags.at.end())
            return std::u16string_view::npos;
        const std::size_t close = tags.ends[static_cast<std::size_t>(first - tags.at.begin())];
        return close == std::u16string_view::npos ? close : tags.at[close];
    }

private:
    struct Tags {
        std::vector<std::size_t> at;
        std::vector<int> depth; // +1 a start tag, -1 an end tag
        // For each tag i, the first tag j >= i at which the tags i..j close one element more
        // than they open: the end of an element opened just before tag i. npos if none.
        std::vector<std::size_t> ends;

        // Right to left, with where each running total is first reached from there on.
        void match()
        {
            const std::size_t n = at.size();
            // The running total of depth over tags 0..i-1, kept offset by n to stay >= 0.
            std::vector<std::size_t> total(n + 1);
            total[0] = n;
            for (std::size_t i = 0; i < n; ++i)
                total[i + 1] =
                    static_cast<std::size_t>(static_cast<std::ptrdiff_t>(total[i]) + depth[i]);
            std::vector<std::size_t> nearest(2 * n + 2, std::u16string_view::npos);
            ends.assign(n, std::u16string_view::npos);
            for (std::size_t i = n; i-- > 0;) {
                nearest[total[i + 1]] = i;
                if (total[i] >= 1)
                    ends[i] = nearest[total[i] - 1];
            }
        }
    };
    std::map<std::u16string, Tags, std::less<>> names_;
};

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

void withoutHiddenElements(std::u16string_view page, std::u16string& out, DecodeWork* work)
{
    const Text text(page, work);
    const std::set<std::u16string> classes = hiddenClasses(text);
    std::set<std::u16string> neverClosed;
    std::optional<Closes> closes;
    out.clear();
    out.reserve(page.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(u'<', 0); at != std::u16string_view::npos;) {
        std::size_t nameEnd = at + 1;
        while (nameEnd < page.size() && isNamePart(page[nameEnd]))
            ++nameEnd;
        text.read(nameEnd - at);
        if (nameEnd == at + 1) {
            at = text.find(u'<', at + 1);
            continue;
        }
        const std::size_t tagEnd = text.find(u'>', nameEnd);
        // No '>' from here on: no tag after this one is whole either.
        if (tagEnd == std::u16string_view::npos)
            break;
        const std::u16string_view tag = page.substr(nameEnd, tagEnd - nameEnd);
        // Its attributes: each character read a few times at most.
        text.read(tag.size());
        if (!hiddenTag(tag, classes)) {
            at = text.find(u'<', tagEnd);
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
            // An element that closes is passed over whole, so the searches for the ends of
            // those are each over text of their own; the first search that reaches the page's
            // end reads the tags of every name after it instead, for any other could do it too.
            std::size_t look = std::u16string_view::npos;
            if (closes) {
                look = closes->after(name, tagEnd);
            } else {
                int depth = 1;
                look = text.find(u'<', tagEnd + 1);
                for (; look != std::u16string_view::npos; look = text.find(u'<', look + 1)) {
                    const bool isEnd = look + 1 < page.size() && page[look + 1] == u'/';
                    const std::size_t from = look + (isEnd ? 2 : 1);
                    std::size_t k = 0;
                    while (k < name.size() && from + k < page.size() &&
                           lower(page[from + k]) == name[k])
                        ++k;
                    text.read(k);
                    if (k != name.size() || (from + k < page.size() && isNamePart(page[from + k])))
                        continue;
                    depth += isEnd ? -1 : 1;
                    if (depth == 0)
                        break;
                }
                if (look == std::u16string_view::npos)
                    closes.emplace(text, tagEnd + 1);
            }
            if (look == std::u16string_view::npos) {
                neverClosed.insert(name);
            } else {
                const std::size_t close = text.find(u'>', look);
                end = close == std::u16string_view::npos ? page.size() : close + 1;
            }
        }
        out.append(page.substr(copied, at - copied));
        copied = end;
        at = end < page.size() ? text.find(u'<', end) : std::u16string_view::npos;
    }
    out.append(page.substr(std::min(copied, page.size())));
}

std::u16string withoutHiddenElements(std::u16string_view page)
{
    std::u16string out;
    withoutHiddenElements(page, out);
    return out;
}

} // namespace quarrix
