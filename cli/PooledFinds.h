#pragma once

#include "base/Failure.h"
#include "match/FindSink.h"
#include "pool/ProxyPool.h"

#include <functional>
#include <optional>
#include <string>

namespace quarrix {

// Finds recorded in a pool with their source, those that are addresses, on their way to
// another sink (none when next is null). A pool that cannot be written is told to endRun
// (which may end the run); its failure is kept for finish(), and the finds still passed on.
class PooledFinds final : public FindSink {
public:
    PooledFinds(FindSink* next, ProxyPool& pool, std::function<void()> endRun)
        : next_(next), pool_(pool), endRun_(std::move(endRun)), at_(poolNow())
    {
    }

    void setSource(std::string_view source) override
    {
        source_ = source;
        if (next_)
            next_->setSource(source);
    }
    void setProtocol(std::string_view protocol) override
    {
        if (next_)
            next_->setProtocol(protocol);
    }
    bool write(std::string_view find) override
    {
        if (!failure_)
            if (const std::optional<ProxyAddress> address = parseProxyAddress(find)) {
                try {
                    pool_.recordFind(*address, nullptr, source_, at_);
                } catch (const Failure& f) {
                    failure_ = f;
                    endRun_();
                }
            }
        return next_ ? next_->write(find) : true;
    }
    void flush() override
    {
        if (next_)
            next_->flush();
    }

    // Commits what is left; throws the first failure of the run, or of the commit.
    void finish()
    {
        if (failure_)
            throw *failure_;
        pool_.commit();
    }

private:
    FindSink* next_;
    ProxyPool& pool_;
    std::function<void()> endRun_;
    std::int64_t at_;
    std::string source_;
    std::optional<Failure> failure_;
};

} // namespace quarrix
