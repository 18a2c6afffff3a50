#include "lists/LineRules.h"

#include "lists/Lines.h"

#include <atomic>

namespace quarrix {

namespace {

std::atomic<qsizetype> capacity{kMemoCapacity};

} // namespace

qsizetype memoCapacity()
{
    return capacity;
}

ScopedMemoCapacity::ScopedMemoCapacity(qsizetype c) : previous_(capacity.exchange(c)) {}

ScopedMemoCapacity::~ScopedMemoCapacity()
{
    capacity = previous_;
}

QString normalizedText(QString text, qsizetype& breaks)
{
    if (const qsizetype nul = text.indexOf(QChar(u'\0')); nul >= 0)
        text.truncate(nul);
    breaks = text.count(u'\n');
    const qsizetype cr = text.indexOf(u'\r');
    if (cr < 0)
        return text;
    // From the first CR on, CR LF and lone CR become one '\n', writing over what was read.
    QChar* const begin = text.data();
    const qsizetype n = text.size();
    qsizetype to = cr;
    for (qsizetype i = cr; i < n; ++i) {
        const QChar c = begin[i];
        if (c == u'\r') {
            if (i + 1 < n && begin[i + 1] == u'\n')
                ++i;
            else
                ++breaks; // a lone CR; a CR LF was counted by its LF
            begin[to++] = u'\n';
        } else {
            begin[to++] = c;
        }
    }
    text.truncate(to);
    return text;
}

void checkCapacity(const QString& normalized, qsizetype breaks)
{
    if (normalized.size() + breaks > memoCapacity())
        throw MemoCapacityError();
}

QString blockOf(const QStringList& lines)
{
    QString block;
    for (QString s : lines) {
        if (const qsizetype nul = s.indexOf(QChar(u'\0')); nul >= 0)
            s.truncate(nul);
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        block += s;
        block += u'\n';
    }
    return block;
}

QString appendedText(const QString& block, bool& ends)
{
    if (ends || block.isEmpty())
        return block;
    // After a last line without a break every line is added as a break and the line; an
    // empty line is added as two breaks, and from then on the text ends with a break again.
    const bool emptyLine = block.startsWith(u'\n') || block.contains(QStringLiteral("\n\n"));
    QString text = u'\n' + block;
    if (emptyLine)
        ends = true;
    else
        text.chop(1);
    return text;
}

void Lines::appendLines(const QStringList& lines, const std::function<bool()>& skip)
{
    if (!lines.isEmpty())
        appendBlock(blockOf(lines), skip);
}

} // namespace quarrix
