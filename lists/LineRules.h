#pragma once

#include <QString>
#include <QStringList>

#include <limits>
#include <stdexcept>

namespace quarrix {

// A longer line is read cut to this many characters.
inline constexpr qsizetype kMaxLineRead = 4096;
// The most characters (line breaks counted as CR LF) that replace-all puts into a list: as
// many as a text box's document can number.
inline constexpr qsizetype kMemoCapacity = std::numeric_limits<int>::max();

// The capacity in force: kMemoCapacity, unless a test has set a smaller one.
qsizetype memoCapacity();

// For tests: a smaller capacity while it lives, so that the limit is tried without gigabytes.
class ScopedMemoCapacity {
public:
    explicit ScopedMemoCapacity(qsizetype capacity);
    ~ScopedMemoCapacity();
    ScopedMemoCapacity(const ScopedMemoCapacity&) = delete;
    ScopedMemoCapacity& operator=(const ScopedMemoCapacity&) = delete;

private:
    qsizetype previous_;
};

class MemoCapacityError : public std::runtime_error {
public:
    MemoCapacityError() : std::runtime_error("Text exceeds memo capacity") {}
};

// The text of a list for replace-all, in one pass: cut at its first U+0000, every CR LF,
// lone CR and lone LF as one '\n'. breaks is set to the number of line breaks.
// Rewrites text in place, with no copy when it holds no CR and no U+0000.
QString normalizedText(QString text, qsizetype& breaks);

// Throws MemoCapacityError when a normalized text with this many breaks is too large, line
// breaks counted as CR LF.
void checkCapacity(const QString& normalized, qsizetype breaks);

// The block of the lines for appendBlock: each line cut at a U+0000 and followed by '\n'.
QString blockOf(const QStringList& lines);

// What appending a block adds at the end of a list whose text ends with a line break or not,
// with one '\n' for each line break; endsWithBreak is updated to the state afterwards.
QString appendedText(const QString& block, bool& endsWithBreak);

} // namespace quarrix
