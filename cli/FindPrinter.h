#pragma once

#include "Lines.h"
#include "OutputBuffer.h"

namespace quarrix {

// The results list of the command line: every appended line goes straight to the output, and
// only their number is kept. Lines read back as empty, and the text is empty.
class FindPrinter final : public Lines {
public:
    explicit FindPrinter(OutputBuffer& out) : out_(out) {}

    int count() const override { return printed_; }
    QString line(int) const override { return {}; }
    void appendBlock(const QString& block, const std::function<bool()>& skip = {}) override
    {
        if (skip && skip())
            return;
        printed_ += out_.text(block);
    }
    void clear() override {}
    void replaceAll(const QString&) override {}
    QString text() const override { return {}; }

private:
    OutputBuffer& out_;
    int printed_ = 0;
};

} // namespace quarrix
