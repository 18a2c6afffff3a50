#include "ExtractAddresses.h"

#include "AddressScan.h"
#include "Lines.h"

#include <QStringList>

namespace quarrix {

namespace {

template <typename F> void scanText(QStringView text, F&& found)
{
    // found answers false to end the search.
    const char16_t* p = text.utf16();
    scanAddresses(p, p + text.size(), [&](const char16_t* begin, const char16_t* end) {
        return found(QStringView(begin, end));
    });
}

} // namespace

void forEachAddress(QStringView text, const std::function<void(QStringView)>& found)
{
    scanText(text, [&](QStringView find) {
        found(find);
        return true;
    });
}

void ExtractAddresses(const QString& pageText, Lines& results,
                      const std::function<bool()>& stopRequested)
{
    QStringList batch;
    batch.reserve(kAppendBatch);
    bool stopped = false;
    auto flush = [&] {
        if (batch.isEmpty() || stopped)
            return;
        if (stopRequested && stopRequested()) {
            stopped = true;
            return;
        }
        results.appendLines(batch, stopRequested);
        batch.clear();
    };
    scanText(pageText, [&](QStringView find) {
        batch.append(find.toString());
        if (batch.size() == kAppendBatch)
            flush();
        return !stopped;
    });
    flush();
}

} // namespace quarrix
