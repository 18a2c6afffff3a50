#include "sources/SourceFile.h"

#include "base/Failure.h"
#include "lists/LineRules.h"

#include <QStringList>

namespace quarrix {

namespace {

constexpr const char* kProtocolWords[] = {"http", "https", "socks4", "socks5"};
constexpr const char* kWords = "http, https, socks4, socks5, text, html, base64 or json:PATH";

bool isProtocolWord(const QString& word)
{
    for (const char* p : kProtocolWords)
        if (word == QLatin1String(p))
            return true;
    return false;
}

// A word, not an address: a json: path, or a token with no dot and no slash.
bool looksLikeWord(const QString& token)
{
    return token.startsWith(QLatin1String("json:")) ||
           (!token.contains(QLatin1Char('/')) && !token.contains(QLatin1Char('.')));
}

bool isFormatWord(const QString& word)
{
    return word == QLatin1String("text") || word == QLatin1String("html") ||
           word == QLatin1String("base64") || word.startsWith(QLatin1String("json:"));
}

Source parseLine(const QString& line, int number)
{
    const auto fail = [number](const std::string& why) -> void {
        throw Failure(std::to_string(number), why);
    };
    Source source;
    source.lineNumber = number;
    // Parted by every blank trimmed() takes away.
    const QStringList tokens = line.simplified().split(QLatin1Char(' '));
    qsizetype at = 0;
    if (tokens.size() > 1 && isProtocolWord(tokens[0])) {
        source.kind.protocol = tokens[0].toStdString();
        ++at;
    }
    const qsizetype left = tokens.size() - at;
    if (left == 1 && isFormatWord(tokens[at]))
        fail("no address after the words");
    if (left > 1 && looksLikeWord(tokens[at])) {
        std::optional<ListFormat> format;
        try {
            format = listFormatNamed(tokens[at].toStdString());
        } catch (const Failure& f) {
            fail(f.what());
        }
        if (!format)
            fail("unknown word '" + tokens[at].toStdString() + "' (" + kWords + ")");
        source.kind.format = std::move(*format);
        ++at;
    }
    if (at == 0) {
        // A line without words stays as it is, as a sites file's line does.
        source.address = line;
        return source;
    }
    // The words were taken off the front: what is left must be one address.
    if (tokens.size() - at > 1)
        fail("more than one address after the words (a comment is a line of its own)");
    source.address = tokens[at];
    return source;
}

} // namespace

std::vector<Source> parseSources(const QString& text)
{
    std::vector<Source> sources;
    // Lines end where a sites file's lines end.
    qsizetype breaks = 0;
    const QStringList lines = normalizedText(text, breaks).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const QString bare = line.trimmed();
        if (bare.isEmpty() || bare.startsWith(QLatin1Char('#')))
            continue;
        sources.push_back(parseLine(line, static_cast<int>(i + 1)));
    }
    return sources;
}

} // namespace quarrix
