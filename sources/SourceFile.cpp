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

// The first token of text past its blanks, and where the rest begins. Blanks are what trimmed()
// takes away, so that an address cut from the rest is never empty.
QString token(const QString& text, qsizetype& at)
{
    while (at < text.size() && text[at].isSpace())
        ++at;
    const qsizetype begin = at;
    while (at < text.size() && !text[at].isSpace())
        ++at;
    return text.mid(begin, at - begin);
}

Source parseLine(const QString& line, int number)
{
    Source source;
    source.lineNumber = number;
    qsizetype at = 0;
    qsizetype rest = 0; // where the address begins
    QString word = token(line, at);
    const auto fail = [&](const std::string& why) -> void {
        throw Failure(std::to_string(number), why);
    };
    const auto moreAfter = [&] {
        qsizetype probe = at;
        return !token(line, probe).isEmpty();
    };
    if (isProtocolWord(word) && moreAfter()) {
        source.kind.protocol = word.toStdString();
        rest = at;
        word = token(line, at);
    }
    const bool formatWord = word == QLatin1String("text") || word == QLatin1String("html") ||
                            word == QLatin1String("base64") ||
                            word.startsWith(QLatin1String("json:"));
    if (formatWord && !moreAfter())
        fail("no address after the words");
    if (moreAfter() && looksLikeWord(word)) {
        std::optional<ListFormat> format;
        try {
            format = listFormatNamed(word.toStdString());
        } catch (const Failure& f) {
            fail(f.what());
        }
        if (!format)
            fail("unknown word '" + word.toStdString() + "' (" + kWords + ")");
        source.kind.format = std::move(*format);
        rest = at;
    }
    // A line without words stays as it is, as a sites file's line does.
    source.address = rest == 0 ? line : line.mid(rest).trimmed();
    if (rest != 0) {
        qsizetype past = 0;
        token(source.address, past);
        if (!token(source.address, past).isEmpty())
            fail("more than one address after the words (a comment is a line of its own)");
    }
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
