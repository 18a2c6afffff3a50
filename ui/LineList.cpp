#include "ui/LineList.h"

#include "lists/LineRules.h"
#include "ui/DocumentText.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <exception>
#include <type_traits>

namespace quarrix {

namespace {

int countOf(const QTextDocument& doc)
{
    // A document always holds one block; an empty last block is the final empty piece.
    const int blocks = doc.blockCount();
    return doc.lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

QString wholeText(const QTextDocument& doc)
{
    QString text;
    text.reserve(doc.characterCount() + doc.blockCount());
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b != doc.begin())
            text += u"\r\n";
        text += blockText(b);
    }
    return text;
}

// Whether the document holds the normalized text already, block for block.
bool sameText(const QTextDocument& doc, const QString& text, qsizetype breaks)
{
    if (doc.blockCount() != breaks + 1)
        return false;
    qsizetype from = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        qsizetype to = text.indexOf(u'\n', from);
        if (to < 0)
            to = text.size();
        if (blockText(b) != QStringView(text).sliced(from, to - from))
            return false;
        from = to + 1;
    }
    return true;
}

} // namespace

LineList::LineList(QPlainTextEdit* box) : box_(box) {}

template <typename F> auto LineList::onOwnerThread(F&& step) const
{
    using R = std::invoke_result_t<F&>;
    if (!box_)
        throw std::runtime_error("The list's text box is gone");
    if (QThread::currentThread() == box_->thread())
        return step();

    // Exceptions must not cross the event loop: carry them back to the caller.
    std::exception_ptr error;
    auto guarded = [&]() {
        try {
            if constexpr (std::is_void_v<R>) {
                step();
            } else {
                return step();
            }
        } catch (...) {
            error = std::current_exception();
        }
        if constexpr (!std::is_void_v<R>)
            return R{};
    };
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(box_.data(), guarded, Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
    } else {
        R result{};
        QMetaObject::invokeMethod(box_.data(), guarded, Qt::BlockingQueuedConnection, &result);
        if (error)
            std::rethrow_exception(error);
        return result;
    }
}

void LineList::serveWaitingSteps() const
{
    if (box_)
        QCoreApplication::sendPostedEvents(box_.data(), QEvent::MetaCall);
}

int LineList::count() const
{
    return onOwnerThread([this] { return countOf(*box_->document()); });
}

QString LineList::line(int index) const
{
    return onOwnerThread([this, index] {
        const QTextDocument& doc = *box_->document();
        if (index < 0 || index >= countOf(doc))
            return QString();
        return blockText(doc.findBlockByNumber(index)).left(kMaxLineRead);
    });
}

bool LineList::appendBlock(const QString& block, const std::function<bool()>& skip)
{
    return onOwnerThread([this, &block, &skip] {
        if (block.isEmpty() || (skip && skip()))
            return false;
        QTextDocument* doc = box_->document();
        QScrollBar* bar = box_->verticalScrollBar();
        const bool followEnd = bar->value() == bar->maximum();

        bool ends = doc->lastBlock().length() <= 1;
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        insertDocumentText(cursor, appendedText(block, ends));
        cursor.endEditBlock();

        if (followEnd)
            bar->setValue(bar->maximum());
        return true;
    });
}

void LineList::clear()
{
    onOwnerThread([this] { box_->clear(); });
}

void LineList::replaceAll(QString text)
{
    qsizetype breaks = 0;
    const QString normalized = normalizedText(std::move(text), breaks);
    checkCapacity(normalized, breaks);
    onOwnerThread([this, &normalized, breaks] {
        if (sameText(*box_->document(), normalized, breaks))
            return;
        setBoxText(*box_, normalized);
    });
}

QString LineList::text() const
{
    return onOwnerThread([this] { return wholeText(*box_->document()); });
}

} // namespace quarrix
