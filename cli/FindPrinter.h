#pragma once

#include "cli/FindWriter.h"
#include "cli/OutputBuffer.h"
#include "lists/Lines.h"

#include <optional>
#include <utility>

namespace quarrix {

// The results list of the command line: every appended line, a find, goes straight to the
// output in the chosen format (or to another sink of finds), and only their number is kept.
// Lines read back as empty, and the text is empty. Once the output cannot be written, the run
// is not worth going on with: onWriteFailure is called.
class FindPrinter final : public Lines {
public:
    // Prints to out as options ask.
    explicit FindPrinter(OutputBuffer& out, std::function<void()> onWriteFailure = {},
                         const FindOptions& options = {})
        : out_(out), onWriteFailure_(std::move(onWriteFailure)),
          asWritten_(options.format == OutputFormat::Plain && !options.unique),
          writer_(std::in_place, out, options), sink_(&*writer_)
    {
    }
    // Hands every find to sink; out is only watched for a failed write.
    FindPrinter(OutputBuffer& out, std::function<void()> onWriteFailure, FindSink& sink)
        : out_(out), onWriteFailure_(std::move(onWriteFailure)), asWritten_(false), sink_(&sink)
    {
    }

    // The address of the page whose finds come next.
    void setSource(const QString& address) { sink_->setSource(address.toUtf8().toStdString()); }

    int count() const override { return printed_; }
    QString line(int) const override { return {}; }
    bool appendBlock(const QString& block, const std::function<bool()>& skip = {}) override
    {
        if (skip && skip())
            return false;
        if (asWritten_) {
            printed_ += out_.text(block);
        } else {
            // Finds are ASCII.
            std::string find;
            for (const QChar c : block) {
                if (c != u'\n') {
                    find += static_cast<char>(c.unicode());
                    continue;
                }
                printed_ += sink_->write(find) ? 1 : 0;
                find.clear();
            }
        }
        if (out_.failed() && onWriteFailure_)
            onWriteFailure_();
        return true;
    }
    void clear() override {}
    void replaceAll(QString) override {}
    QString text() const override { return {}; }

private:
    OutputBuffer& out_;
    std::function<void()> onWriteFailure_;
    const bool asWritten_;
    std::optional<FindWriter> writer_;
    FindSink* sink_;
    int printed_ = 0;
};

} // namespace quarrix
