#pragma once

#include "match/FindSink.h"
#include "match/FindText.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace quarrix {

class Lines;

// Finds appended to a results list in one step of the list.
inline constexpr int kAppendBatch = 1024;

// A results list as the place where finds go: they are appended kAppendBatch lines at a time,
// each block one step of the list, so that a million finds in the window cost a thousand
// steps on the user-interface thread, not a million. stopRequested is asked before each block
// and again by the list inside its step: once it answers true, that block and every later
// find are dropped, so that nothing reaches the list after Stop.
class ListSink final : public FindSink {
public:
    explicit ListSink(Lines& results, std::function<bool()> stopRequested = {});

    // False when the find was dropped: the sink has stopped.
    bool write(std::string_view find) override;
    bool writeWide(std::u16string_view find) override;
    // Appends what waits for a full block.
    void flush() override;

    int appended() const { return appended_; }
    bool stopped() const { return stopped_; }

private:
    // Room for size more characters at the end of the block: a text longer than any find may
    // need more than the block was made with.
    char16_t* room(std::size_t size);
    bool ended();

    Lines& results_;
    std::function<bool()> stopRequested_;
    std::vector<char16_t> block_; // each find followed by '\n', up to used_
    std::size_t used_ = 0;
    int inBlock_ = 0;
    int appended_ = 0;
    bool stopped_ = false;
};

} // namespace quarrix
