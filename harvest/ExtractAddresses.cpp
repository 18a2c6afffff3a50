#include "harvest/ExtractAddresses.h"

#include "lists/Lines.h"
#include "match/AddressScan.h"
#include "match/CellsScan.h"
#include "match/FindText.h"
#include "match/StrictScan.h"

#include <algorithm>
#include <memory>
#include <string>

namespace quarrix {

int ExtractAddresses(const QString& pageText, Lines& results,
                     const std::function<bool()>& stopRequested, MatchMode mode)
{
    // The finds of a batch go into one block of text, each followed by '\n'; no find is
    // longer than 21 characters.
    const std::unique_ptr<char16_t[]> block(new char16_t[std::size_t{kAppendBatch} * 22]);
    char16_t* end = block.get();
    int inBlock = 0;
    int appended = 0;
    bool stopped = false;
    const auto flush = [&] {
        if (inBlock == 0 || stopped)
            return;
        if (stopRequested && stopRequested()) {
            stopped = true;
            return;
        }
        // The list asks again in its own step: Stop may have come in between.
        if (results.appendBlock(QString::fromUtf16(block.get(), end - block.get()), stopRequested))
            appended += inBlock;
        else
            stopped = true;
        end = block.get();
        inBlock = 0;
    };
    const auto ended = [&] {
        *end++ = u'\n';
        if (++inBlock == kAppendBatch)
            flush();
        return !stopped;
    };
    const char16_t* text = QStringView(pageText).utf16();
    const char16_t* textEnd = text + pageText.size();
    // Cells reads entities as their characters: decoded once, then searched like the others.
    std::u16string decoded;
    if (mode == MatchMode::Cells)
        textEnd = cellsText(text, textEnd, decoded);

    // Nothing at or after the first U+0000 is searched (no entity decodes to one): found once,
    // for every piece after it would search again.
    textEnd = scan::findChar(text, textEnd, u'\0');

    // Searched a piece at a time, so that a stop request is seen within a few milliseconds
    // however few finds a long page has. A find that begins in a piece is the piece's, however
    // far it reaches; the next piece's search starts after it, or at the piece's end, and the
    // character before that start is given to the boundary rules: the finds are those of one
    // search over the whole text.
    const std::ptrdiff_t reach =
        (mode == MatchMode::Cells ? std::ptrdiff_t{kMaxCellsFind} : kMaxProxyText) + 3;
    for (const char16_t* at = text; at < textEnd && !stopped;) {
        if (at != text && stopRequested && stopRequested()) {
            stopped = true;
            break;
        }
        const char16_t* const limit = textEnd - at > kScanPiece ? at + kScanPiece : textEnd;
        const char16_t* const searchEnd = textEnd - limit > reach ? limit + reach : textEnd;
        const char16_t* resume = limit;
        const auto inPiece = [&](const char16_t* begin, const char16_t* findEnd) {
            if (begin >= limit)
                return false;
            resume = std::max(resume, findEnd);
            return true;
        };
        const auto normalised = [&](const char16_t* begin, const char16_t* findEnd) {
            if (!inPiece(begin, findEnd))
                return false;
            end = formatFind(begin, findEnd, end);
            return ended();
        };
        const char16_t before = at == text ? u' ' : at[-1];
        switch (mode) {
        case MatchMode::Classic:
            scanAddresses(at, searchEnd, [&](const char16_t* begin, const char16_t* findEnd) {
                if (!inPiece(begin, findEnd))
                    return false;
                end = std::copy(begin, findEnd, end);
                return ended();
            });
            break;
        case MatchMode::Strict:
            scanStrict(at, searchEnd, normalised, before);
            break;
        case MatchMode::Cells:
            scanCells(at, searchEnd, normalised, before);
            break;
        }
        at = resume;
    }
    flush();
    return appended;
}

} // namespace quarrix
