#include "LineRules.h"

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

namespace {

bool endsWithBreak(const QString& s)
{
    return s.endsWith(u'\n');
}

} // namespace

QString appendedText(const QStringList& lines, bool& ends)
{
    QString out;
    qsizetype size = 0;
    for (const QString& s : lines)
        size += s.size() + 2;
    out.reserve(size);

    for (QString s : lines) {
        if (const qsizetype nul = s.indexOf(QChar(u'\0')); nul >= 0)
            s.truncate(nul);
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        if (ends) {
            // s followed by a break: the text still ends with one.
            out += s;
            out += u'\n';
        } else if (s.isEmpty()) {
            // Two breaks, so that the empty line counts.
            out += u"\n\n";
            ends = true;
        } else {
            out += u'\n';
            out += s;
            ends = endsWithBreak(s);
        }
    }
    return out;
}

} // namespace quarrix
