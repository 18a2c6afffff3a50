#pragma once

#include "Lines.h"
#include "OutputBuffer.h"

#include <utility>

namespace quarrix {

// The results list of the command line: every appended line goes straight to the output, and
// only their number is kept. Lines read back as empty, and the text is empty. Once the output
// cannot be written, the run is not worth going on with: onWriteFailure is called.
class FindPrinter final : public Lines {
public:
    explicit FindPrinter(OutputBuffer& out, std::function<void()> onWriteFailure = {})
        : out_(out), onWriteFailure_(std::move(onWriteFailure))
    {
    }

    int count() const override { return printed_; }
    QString line(int) const override { return {}; }
    bool appendBlock(const QString& block, const std::function<bool()>& skip = {}) override
    {
        if (skip && skip())
            return false;
        printed_ += out_.text(block);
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
    int printed_ = 0;
};

} // namespace quarrix
