#include "ui/DocumentText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quarrix {

namespace {

// What a stand-in looks like in the box: the sign of a character that cannot be shown.
constexpr char16_t kStandIn = 0xFFFD;
// The format property of a stand-in that holds the character it stands for. A character typed
// after a stand-in takes its format too, so a stand-in is only a kStandIn with the property.
constexpr int kStandsFor = QTextFormat::UserProperty + 0x51;

bool isOtherBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

QString withStandIns(QString text)
{
    std::replace_if(text.begin(), text.end(), isOtherBreak, QChar(kStandIn));
    return text;
}

// Gives the stand-ins of text, inserted from document position `at`, what they stand for.
void markStandIns(QTextDocument& doc, int at, const QString& text)
{
    QTextCursor cursor(&doc);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isOtherBreak(text.at(i)))
            continue;
        QTextCharFormat format;
        format.setProperty(kStandsFor, int{text.at(i).unicode()});
        cursor.setPosition(at + static_cast<int>(i));
        cursor.setPosition(at + static_cast<int>(i) + 1, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

// True when text holds a character that the document would take as a block end, CR and LF
// aside.
bool holdsOtherBreaks(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isOtherBreak);
}

} // namespace

void setBoxText(QPlainTextEdit& box, const QString& text)
{
    // Through the document, not the box: the box would then give the whole text its format
    // once more, a second pass over every block that costs a third of the time for a million
    // lines. The text needs no format; it is drawn in the box's own font and colours.
    QTextDocument& doc = *box.document();
    const bool others = holdsOtherBreaks(text);
    doc.setPlainText(others ? withStandIns(text) : text);
    if (others) {
        // Part of setting the text, not a step the user could undo.
        const bool undo = doc.isUndoRedoEnabled();
        doc.setUndoRedoEnabled(false);
        markStandIns(doc, 0, text);
        doc.setUndoRedoEnabled(undo);
    }
    // As setting the box's text does: the caret and the view at the start.
    box.moveCursor(QTextCursor::Start);
}

void insertDocumentText(QTextCursor& cursor, const QString& text)
{
    // Text inserted after a stand-in would take its format: the cursor's format goes without.
    QTextCharFormat format = cursor.charFormat();
    if (format.hasProperty(kStandsFor)) {
        format.clearProperty(kStandsFor);
        cursor.setCharFormat(format);
    }
    if (!holdsOtherBreaks(text)) {
        cursor.insertText(text);
        return;
    }
    const int at = cursor.position();
    cursor.insertText(withStandIns(text));
    markStandIns(*cursor.document(), at, text);
}

QString blockText(const QTextBlock& block)
{
    QString text = block.text();
    if (!text.contains(QChar(kStandIn)))
        return text;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QVariant standsFor = fragment.charFormat().property(kStandsFor);
        if (!standsFor.isValid())
            continue;
        const qsizetype from = fragment.position() - block.position();
        for (qsizetype i = from; i < from + fragment.length(); ++i) {
            if (text.at(i) == QChar(kStandIn))
                text[i] = QChar(static_cast<char16_t>(standsFor.toInt()));
        }
    }
    return text;
}

} // namespace quarrix
