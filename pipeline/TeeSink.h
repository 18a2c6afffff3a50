#pragma once

#include "match/FindSink.h"

namespace quarrix {

// Finds to two sinks alike; taken as the first takes them.
class TeeSink final : public FindSink {
public:
    TeeSink(FindSink& first, FindSink& second) : first_(first), second_(second) {}

    void setSource(std::string_view source) override
    {
        first_.setSource(source);
        second_.setSource(source);
    }
    void setProtocol(std::string_view protocol) override
    {
        first_.setProtocol(protocol);
        second_.setProtocol(protocol);
    }
    bool write(std::string_view find) override
    {
        second_.write(find);
        return first_.write(find);
    }
    void flush() override
    {
        first_.flush();
        second_.flush();
    }

private:
    FindSink& first_;
    FindSink& second_;
};

} // namespace quarrix
