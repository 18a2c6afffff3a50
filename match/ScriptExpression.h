#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// What a page's script reads as a blank between its tokens.
inline bool isScriptSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// A value a page's script computes: a whole number or a text.
struct ScriptValue {
    bool isText = false;
    std::int64_t number = 0;
    std::u16string text;

    // As the script's + would write it: the text, or the number in decimal.
    std::u16string written() const;
    // written().size(), without writing it.
    std::size_t writtenSize() const;
};

// The variables a page's script has set, in the order of its statements; bounded in count and
// in the size of their texts. The characters of text that its expressions may copy, all told,
// are bounded too (a page's budget), so that a page's work stays linear in its length.
class ScriptScope {
public:
    static constexpr std::size_t kMostVariables = 4096;
    static constexpr std::size_t kMostText = 64 * 1024; // characters of one value

    explicit ScriptScope(std::size_t budget = std::size_t{1} << 20);

    const ScriptValue* find(std::u16string_view name) const;
    // False (and nothing set) past the bounds.
    bool set(std::u16string_view name, ScriptValue value);
    // Takes characters from the budget; false (and nothing taken) when it has not that many
    // left. Every copy of a text is paid for before it is made.
    bool spend(std::size_t characters) const;
    // The characters taken from the budget so far.
    std::size_t spent() const { return spent_; }

    // The most a number may be, either way: a page's port arithmetic stays far from overflow.
    static constexpr std::int64_t kMostNumber = std::int64_t{1} << 53;

private:
    std::map<std::u16string, ScriptValue, std::less<>> values_;
    mutable std::size_t budget_;
    mutable std::size_t spent_ = 0;
};

// The value of one expression of a page's script, read without running it. It knows number
// and text literals, variables of scope, parentheses, unary -, * + - and ^ with the script's
// precedence and 32-bit ^, + that joins texts, and the one-argument decoders pages hide with:
// atob(...), Base64.decode(...), unescape(...), decodeURIComponent(...),
// String.fromCharCode(...), parseInt(text, base). None for anything else, for an unknown
// variable, an overflow, more than kMostDepth parentheses or calls deep, or an expression
// longer than kMostLength characters. Time and memory linear in the expression.
inline constexpr std::size_t kMostLength = 16 * 1024;
inline constexpr int kMostDepth = 32;
std::optional<ScriptValue> evaluateScript(std::u16string_view expression, const ScriptScope& scope);

} // namespace quarrix
