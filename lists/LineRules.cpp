#include "LineRules.h"

#include "Lines.h"

namespace quarrix {

QStringList splitBlocks(QString text)
{
    if (const qsizetype nul = text.indexOf(QChar(u'\0')); nul >= 0)
        text.truncate(nul);

    QStringList blocks;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        blocks.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    blocks.append(text.mid(start));
    return blocks;
}

qsizetype joinedLength(const QStringList& blocks)
{
    qsizetype length = 2 * (blocks.size() - 1);
    for (const QString& b : blocks)
        length += b.size();
    return length;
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
