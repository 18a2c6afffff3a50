#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace quarrix {

// The line view of one list: the rules every part of the tool reads and writes a list by.
// A list's whole text separates lines by CR LF; a final empty piece is not a line.
class Lines {
public:
    virtual ~Lines() = default;

    virtual int count() const = 0;
    // At most the first kMaxLineRead characters; an index outside the list reads as empty.
    virtual QString line(int index) const = 0;
    // Appends a block of lines as one step: each line followed by '\n'. When skip is set and
    // answers true at that step, nothing is appended (a stopped run must not add lines after
    // Stop returned). True when the block was appended.
    virtual bool appendBlock(const QString& block, const std::function<bool()>& skip = {}) = 0;
    // Appends one line, or several as one step; a line holds no line break.
    void append(const QString& line) { appendLines({line}); }
    void appendLines(const QStringList& lines, const std::function<bool()>& skip = {});
    virtual void clear() = 0;
    // Throws MemoCapacityError, leaving the old text, when the text is too large.
    virtual void replaceAll(QString text) = 0;
    virtual QString text() const = 0;
};

} // namespace quarrix
