#include "ExtractAddresses.h"

#include "AddressScan.h"
#include "CellsScan.h"
#include "FindText.h"
#include "Lines.h"
#include "StrictScan.h"

#include <algorithm>
#include <memory>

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
    auto flush = [&] {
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
    const auto normalised = [&](const char16_t* begin, const char16_t* findEnd) {
        end = formatFind(begin, findEnd, end);
        return ended();
    };
    const char16_t* text = QStringView(pageText).utf16();
    const char16_t* textEnd = text + pageText.size();
    switch (mode) {
    case MatchMode::Classic:
        scanAddresses(text, textEnd, [&](const char16_t* begin, const char16_t* findEnd) {
            end = std::copy(begin, findEnd, end);
            return ended();
        });
        break;
    case MatchMode::Strict:
        scanStrict(text, textEnd, normalised);
        break;
    case MatchMode::Cells:
        scanCellsText(text, textEnd, normalised);
        break;
    }
    flush();
    return appended;
}

} // namespace quarrix
