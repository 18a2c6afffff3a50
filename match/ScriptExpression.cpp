/*
 * Works out the value of one expression from a page's script without running it, by recursive
 * descent. Reader walks the text once with the cursor at_: xorExpression calls additive, additive
 * calls multiplicative, then unary and primary, so each level binds tighter than the one above it.
 * Values are ScriptValue, either a number or a text. Names are looked up in a ScriptScope, whose
 * budget is charged before any text is copied, which keeps a page's work bounded. The known
 * decoders run in call, and anything else yields no value.
 */
#include "match/ScriptExpression.h"

#include "base/Base64.h"

#include <vector>

namespace quarrix {

namespace {

bool isNameStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
}

bool isNamePart(char16_t c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

// The value of c as a digit in any base up to 36, with letters of either case counting from 10
// ('F' gives 15). Anything else gives 99, so a test of d < base rejects it whatever the base.
int digitOf(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

constexpr std::int64_t kMostNumber = ScriptScope::kMostNumber;

// Every number the reader keeps stays within ±2^53, so one + or - of two kept numbers cannot
// overflow int64.
bool fits(std::int64_t n)
{
    return n <= kMostNumber && n >= -kMostNumber;
}

// "%uXXXX" with four hex digits becomes that one UTF-16 unit, and "%XX" becomes the character of
// that value. A '%' without enough hex digits after it is kept as it is. For example, "%u0041%42%"
// becomes "AB%".
std::u16string decodePercent(std::u16string_view in)
{
    std::u16string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == u'%' && i + 5 < in.size() && (in[i + 1] == u'u' || in[i + 1] == u'U')) {
            int code = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int d = digitOf(in[i + k]);
                ok = ok && d < 16;
                // A bad digit still adds 0 so that the loop runs all four places; ok alone decides
                // whether the code is used.
                code = code * 16 + (d < 16 ? d : 0);
            }
            if (ok) {
                out.push_back(static_cast<char16_t>(code));
                i += 5;
                continue;
            }
        }
        if (in[i] == u'%' && i + 2 < in.size() && digitOf(in[i + 1]) < 16 &&
            digitOf(in[i + 2]) < 16) {
            out.push_back(static_cast<char16_t>(digitOf(in[i + 1]) * 16 + digitOf(in[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
}

// Reads one expression; each step moves on or fails, so the time is linear in its length.
class Reader {
public:
    Reader(std::u16string_view text, const ScriptScope& scope) : text_(text), scope_(scope) {}

    // The expression must use up the whole text apart from trailing spaces: "1 2" reads 1, stops
    // at '2' and fails.
    std::optional<ScriptValue> whole()
    {
        std::optional<ScriptValue> v = xorExpression(0);
        skipSpace();
        if (!v || at_ != text_.size())
            return std::nullopt;
        return v;
    }

private:
    void skipSpace()
    {
        while (at_ < text_.size() && isScriptSpace(text_[at_]))
            ++at_;
    }
    // Skips spaces, then takes c only when it is the next character; otherwise the cursor stays
    // past the spaces.
    bool take(char16_t c)
    {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // ^ binds loosest of the three, as in the script: a ^ b + c is a ^ (b + c).
    std::optional<ScriptValue> xorExpression(int depth)
    {
        std::optional<ScriptValue> left = additive(depth);
        while (left && take(u'^')) {
            std::optional<ScriptValue> right = additive(depth);
            if (!right || left->isText || right->isText)
                return std::nullopt;
            // The script's ^ works on 32-bit integers.
            const auto a = static_cast<std::uint32_t>(left->number);
            const auto b = static_cast<std::uint32_t>(right->number);
            left->number = static_cast<std::int32_t>(a ^ b);
        }
        return left;
    }

    std::optional<ScriptValue> additive(int depth)
    {
        std::optional<ScriptValue> left = multiplicative(depth);
        while (left) {
            skipSpace();
            if (at_ >= text_.size() || (text_[at_] != u'+' && text_[at_] != u'-'))
                break;
            const char16_t op = text_[at_++];
            std::optional<ScriptValue> right = multiplicative(depth);
            if (!right)
                return std::nullopt;
            // When either side is a text, + joins the two with a number written in decimal: "80" +
            // 80 gives "8080". Every other operator fails on a text.
            if (op == u'+' && (left->isText || right->isText)) {
                // Paid for before it is copied; the left text grows in place.
                const std::size_t size = left->writtenSize() + right->writtenSize();
                if (size > ScriptScope::kMostText || !scope_.spend(size))
                    return std::nullopt;
                std::u16string joined = left->isText ? std::move(left->text) : left->written();
                if (right->isText)
                    joined += right->text;
                else
                    joined += right->written();
                left = ScriptValue{true, 0, std::move(joined)};
                continue;
            }
            if (left->isText || right->isText)
                return std::nullopt;
            // Both sides are within 2^53, so the sum cannot overflow int64 before fits checks it.
            left->number = op == u'+' ? left->number + right->number : left->number - right->number;
            if (!fits(left->number))
                return std::nullopt;
        }
        return left;
    }

    std::optional<ScriptValue> multiplicative(int depth)
    {
        std::optional<ScriptValue> left = unary(depth);
        while (left && take(u'*')) {
            std::optional<ScriptValue> right = unary(depth);
            if (!right || left->isText || right->isText)
                return std::nullopt;
            // Both within 2^53: the product is checked before it is made.
            const std::int64_t a = left->number, b = right->number;
            // Dividing the bound by |a| keeps the check itself from overflowing. With a = b =
            // 2^27, 2^53 / 2^27 = 2^26 < b, so the product 2^54 is refused.
            if (a != 0 &&
                (b > kMostNumber / (a < 0 ? -a : a) || b < -kMostNumber / (a < 0 ? -a : a)))
                return std::nullopt;
            left->number = a * b;
        }
        return left;
    }

    std::optional<ScriptValue> unary(int depth)
    {
        // Each minus goes one level deeper, so a long run of '-' stops at kMostDepth instead of
        // recursing without end. A minus before a text fails.
        if (take(u'-')) {
            if (depth >= kMostDepth)
                return std::nullopt;
            std::optional<ScriptValue> v = unary(depth + 1);
            if (!v || v->isText)
                return std::nullopt;
            v->number = -v->number;
            return v;
        }
        return primary(depth);
    }

    std::optional<ScriptValue> primary(int depth)
    {
        // This one check bounds nesting through parentheses, call arguments and unary minus alike.
        if (depth >= kMostDepth)
            return std::nullopt;
        skipSpace();
        if (at_ >= text_.size())
            return std::nullopt;
        const char16_t c = text_[at_];
        if (c == u'(') {
            ++at_;
            std::optional<ScriptValue> v = xorExpression(depth + 1);
            if (!v || !take(u')'))
                return std::nullopt;
            return v;
        }
        if (c == u'\'' || c == u'"')
            return literal(c);
        if (c >= u'0' && c <= u'9')
            return number();
        if (!isNameStart(c))
            return std::nullopt;
        // A name, with its dots (Base64.decode, String.fromCharCode, window.atob).
        const std::size_t start = at_;
        while (at_ < text_.size() && (isNamePart(text_[at_]) || text_[at_] == u'.'))
            ++at_;
        std::u16string_view name = text_.substr(start, at_ - start);
        // Dropping "window." makes window.atob the same as atob, and window.x the same as the
        // variable x.
        if (name.substr(0, 7) == u"window.")
            name.remove_prefix(7);
        // Without '(' the name is a variable. Copying its value costs its text's length from the
        // budget; a number costs nothing, and an unknown name fails.
        if (!take(u'(')) {
            const ScriptValue* v = scope_.find(name);
            if (!v || !scope_.spend(v->text.size()))
                return std::nullopt;
            return *v;
        }
        std::vector<ScriptValue> arguments;
        if (!take(u')')) {
            do {
                std::optional<ScriptValue> a = xorExpression(depth + 1);
                // At most 256 arguments are kept; a 257th makes the call fail.
                if (!a || arguments.size() >= 256)
                    return std::nullopt;
                arguments.push_back(std::move(*a));
            } while (take(u','));
            if (!take(u')'))
                return std::nullopt;
        }
        return call(name, arguments);
    }

    static std::optional<ScriptValue> call(std::u16string_view name,
                                           const std::vector<ScriptValue>& arguments)
    {
        const auto oneText = [&]() -> const std::u16string* {
            return arguments.size() == 1 && arguments[0].isText ? &arguments[0].text : nullptr;
        };
        // Each of these four names decodes exactly one text argument as Base64, leniently; a
        // number or a second argument fails.
        if (name == u"atob" || name == u"Base64.decode" || name == u"base64_decode" ||
            name == u"decode64") {
            const std::u16string* t = oneText();
            if (!t)
                return std::nullopt;
            // Each byte a character, as atob gives them.
            std::u16string out;
            if (!decodeBase64(std::u16string_view(*t), Base64Reading::Lenient, out))
                return std::nullopt;
            return ScriptValue{true, 0, std::move(out)};
        }
        if (name == u"unescape" || name == u"decodeURIComponent" || name == u"decodeURI") {
            const std::u16string* t = oneText();
            if (!t)
                return std::nullopt;
            return ScriptValue{true, 0, decodePercent(*t)};
        }
        if (name == u"String.fromCharCode") {
            std::u16string out;
            for (const ScriptValue& a : arguments) {
                if (a.isText || a.number < 0 || a.number > 0xFFFF)
                    return std::nullopt;
                out.push_back(static_cast<char16_t>(a.number));
            }
            return ScriptValue{true, 0, std::move(out)};
        }
        if (name == u"parseInt" && !arguments.empty() && arguments.size() <= 2) {
            // A base given as a text is ignored and 10 is used; a number base outside 2 to 36
            // fails.
            const int base = arguments.size() == 2 && !arguments[1].isText
                                 ? static_cast<int>(arguments[1].number)
                                 : 10;
            if (base < 2 || base > 36)
                return std::nullopt;
            // The first argument is read as written, so parseInt(255) reads "255". Only lower-case
            // "0x" is skipped, and only in base 16. No sign is read, so "-5" reads no digits and
            // fails.
            const std::u16string digits = arguments[0].written();
            std::size_t i = 0;
            while (i < digits.size() && isScriptSpace(digits[i]))
                ++i;
            if (base == 16 && digits.substr(i, 2) == u"0x")
                i += 2;
            std::int64_t n = 0;
            std::size_t read = 0;
            // Digits are read up to the first one not below the base: parseInt("1f", 16) gives 31,
            // and parseInt("12px") gives 12.
            for (; i < digits.size() && digitOf(digits[i]) < base; ++i, ++read) {
                n = n * base + digitOf(digits[i]);
                if (!fits(n))
                    return std::nullopt;
            }
            if (read == 0)
                return std::nullopt;
            return ScriptValue{false, n, {}};
        }
        return std::nullopt;
    }

    // Reads a quoted text. "\xHH" becomes that character and "\n" a line end; any other escaped
    // character stands for itself, so "\'" keeps the quote. The text fails if it is unclosed or
    // longer than kMostText.
    std::optional<ScriptValue> literal(char16_t quote)
    {
        ++at_;
        std::u16string out;
        while (at_ < text_.size() && text_[at_] != quote) {
            char16_t c = text_[at_++];
            if (c == u'\\' && at_ < text_.size()) {
                c = text_[at_++];
                if (c == u'x' && at_ + 1 < text_.size() && digitOf(text_[at_]) < 16 &&
                    digitOf(text_[at_ + 1]) < 16) {
                    c = static_cast<char16_t>(digitOf(text_[at_]) * 16 + digitOf(text_[at_ + 1]));
                    at_ += 2;
                } else if (c == u'n') {
                    c = u'\n';
                }
            }
            out.push_back(c);
            if (out.size() > ScriptScope::kMostText)
                return std::nullopt;
        }
        if (at_ >= text_.size())
            return std::nullopt;
        ++at_;
        return ScriptValue{true, 0, std::move(out)};
    }

    // Reads a decimal number, or a hex one after "0x"; "0x" with no digits fails because read
    // stays 0.
    std::optional<ScriptValue> number()
    {
        int base = 10;
        if (text_[at_] == u'0' && at_ + 1 < text_.size() &&
            (text_[at_ + 1] == u'x' || text_[at_ + 1] == u'X')) {
            base = 16;
            at_ += 2;
        }
        std::int64_t n = 0;
        std::size_t read = 0;
        for (; at_ < text_.size() && digitOf(text_[at_]) < base; ++at_, ++read) {
            n = n * base + digitOf(text_[at_]);
            if (!fits(n))
                return std::nullopt;
        }
        // A fraction or a name glued to the number is no number of ours.
        if (read == 0 || (at_ < text_.size() && (isNamePart(text_[at_]) || text_[at_] == u'.')))
            return std::nullopt;
        return ScriptValue{false, n, {}};
    }

    std::u16string_view text_;
    const ScriptScope& scope_;
    std::size_t at_ = 0;
};

} // namespace

// Counts decimal digits without writing them. A negative number starts at 2, for its sign and
// first digit: -123 counts 2, then 3 at -123, then 4 at -12, and stops at -1, giving 4.
std::size_t ScriptValue::writtenSize() const
{
    if (isText)
        return text.size();
    std::size_t digits = number < 0 ? 2 : 1;
    for (std::int64_t n = number; n <= -10 || n >= 10; n /= 10)
        ++digits;
    return digits;
}

std::u16string ScriptValue::written() const
{
    if (isText)
        return text;
    const std::string digits = std::to_string(number);
    return {digits.begin(), digits.end()};
}

const ScriptValue* ScriptScope::find(std::u16string_view name) const
{
    const auto at = values_.find(name);
    return at == values_.end() ? nullptr : &at->second;
}

ScriptScope::ScriptScope(std::size_t budget) : budget_(budget) {}

// The budget is mutable, so a const scope can still be charged. A refused spend takes nothing, and
// spent_ adds up only what was granted.
bool ScriptScope::spend(std::size_t characters) const
{
    if (characters > budget_)
        return false;
    budget_ -= characters;
    spent_ += characters;
    return true;
}

// Replacing a variable that already exists is allowed whenever the text fits; a new name is
// refused once kMostVariables are held.
bool ScriptScope::set(std::u16string_view name, ScriptValue value)
{
    if (value.text.size() > kMostText)
        return false;
    const auto at = values_.find(name);
    if (at != values_.end()) {
        at->second = std::move(value);
        return true;
    }
    if (values_.size() >= kMostVariables)
        return false;
    values_.emplace(std::u16string(name), std::move(value));
    return true;
}

std::optional<ScriptValue> evaluateScript(std::u16string_view expression, const ScriptScope& scope)
{
    // The length is checked before any reading, so an overlong expression costs nothing.
    if (expression.size() > kMostLength)
        return std::nullopt;
    return Reader(expression, scope).whole();
}

} // namespace quarrix
