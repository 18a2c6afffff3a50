#pragma once

#include <QString>

class QTextBlock;
class QTextCursor;
class QPlainTextEdit;

namespace quarrix {

// A text document ends a block not only at CR and LF but also at U+2029 and at its two frame
// marks U+FDD0 and U+FDD1. In a list only CR and LF end a line, so the document keeps each of
// those three as a stand-in character whose format remembers the character it stands for.

// Sets the box's whole text ('\n' between blocks), those characters kept as stand-ins.
void setBoxText(QPlainTextEdit& box, const QString& text);

// Inserts text ('\n' between blocks) at the cursor, those characters kept as stand-ins.
void insertDocumentText(QTextCursor& cursor, const QString& text);

// The text of a block, every stand-in back as the character it stands for.
QString blockText(const QTextBlock& block);

} // namespace quarrix
