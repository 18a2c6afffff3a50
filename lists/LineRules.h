#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace quarrix {

// A longer line is read cut to this many characters.
inline constexpr qsizetype kMaxLineRead = 4096;
// The most characters (line breaks counted as CR LF) that replace-all puts into a list.
inline constexpr qsizetype kMemoCapacity = qsizetype{16} * 1024 * 1024;

class MemoCapacityError : public std::runtime_error {
public:
    MemoCapacityError() : std::runtime_error("Text exceeds memo capacity") {}
};

// The pieces of a text cut at every CR LF, lone CR and lone LF, after cutting the text at its
// first U+0000. The last piece is empty when the text is empty or ends with a line break, as
// the last block of a text box is.
QStringList splitBlocks(QString text);

// Length of the blocks joined by CR LF.
qsizetype joinedLength(const QStringList& blocks);

// The block of the lines for appendBlock: each line cut at a U+0000 and followed by '\n'.
QString blockOf(const QStringList& lines);

// What appending a block adds at the end of a list whose text ends with a line break or not,
// with one '\n' for each line break; endsWithBreak is updated to the state afterwards.
QString appendedText(const QString& block, bool& endsWithBreak);

} // namespace quarrix
