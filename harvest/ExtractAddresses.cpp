#include "ExtractAddresses.h"

#include "AddressScan.h"
#include "Lines.h"

#include <QStringList>

namespace quarrix {

namespace {

template <typename F> void scan(QStringView text, F&& found)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    // found answers false to end the search.
    while (const AddressFind<char16_t> find = findAddress(p, end)) {
        if (!found(QStringView(find.begin, find.end)))
            return;
        p = find.end;
    }
}

} // namespace

void forEachAddress(QStringView text, const std::function<void(QStringView)>& found)
{
    scan(text, [&](QStringView find) {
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
    scan(pageText, [&](QStringView find) {
        batch.append(find.toString());
        if (batch.size() == kAppendBatch)
            flush();
        return !stopped;
    });
    flush();
}

} // namespace quarrix
