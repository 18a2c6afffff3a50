#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 0
#endif
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quarrix::test {

template <typename Char> struct Pcre2Api;

template <> struct Pcre2Api<char> {
    using Code = pcre2_code_8;
    using Data = pcre2_match_data_8;
    using Context = pcre2_match_context_8;
    using Callout = pcre2_callout_block_8;
    using Subject = PCRE2_SPTR8;
    static constexpr auto compile = &pcre2_compile_8;
    static constexpr auto jitCompile = &pcre2_jit_compile_8;
    static constexpr auto match = &pcre2_match_8;
    static constexpr auto jitMatch = &pcre2_jit_match_8;
    static constexpr auto dataFromPattern = &pcre2_match_data_create_from_pattern_8;
    static constexpr auto ovector = &pcre2_get_ovector_pointer_8;
    static constexpr auto contextCreate = &pcre2_match_context_create_8;
    static constexpr auto setCallout = &pcre2_set_callout_8;
    static constexpr auto codeFree = &pcre2_code_free_8;
    static constexpr auto dataFree = &pcre2_match_data_free_8;
    static constexpr auto contextFree = &pcre2_match_context_free_8;
};

template <> struct Pcre2Api<char16_t> {
    using Code = pcre2_code_16;
    using Data = pcre2_match_data_16;
    using Context = pcre2_match_context_16;
    using Callout = pcre2_callout_block_16;
    using Subject = PCRE2_SPTR16;
    static constexpr auto compile = &pcre2_compile_16;
    static constexpr auto jitCompile = &pcre2_jit_compile_16;
    static constexpr auto match = &pcre2_match_16;
    static constexpr auto jitMatch = &pcre2_jit_match_16;
    static constexpr auto dataFromPattern = &pcre2_match_data_create_from_pattern_16;
    static constexpr auto ovector = &pcre2_get_ovector_pointer_16;
    static constexpr auto contextCreate = &pcre2_match_context_create_16;
    static constexpr auto setCallout = &pcre2_set_callout_16;
    static constexpr auto codeFree = &pcre2_code_free_16;
    static constexpr auto dataFree = &pcre2_match_data_free_16;
    static constexpr auto contextFree = &pcre2_match_context_free_16;
};

// A pattern compiled by PCRE2 for bytes or 16-bit text, run the way the scanners search:
// leftmost first, each search starting at the end of the last match. Callout 1 in a pattern
// fails a match whose capture 1 is longer than maxCapture1.
template <typename Char> class Pcre2Matcher {
    using Api = Pcre2Api<Char>;

public:
    explicit Pcre2Matcher(std::string_view pattern, bool jit = false,
                          std::size_t maxCapture1 = std::numeric_limits<std::size_t>::max())
        : jit_(jit), maxCapture1_(maxCapture1)
    {
        std::basic_string<Char> units(pattern.begin(), pattern.end());
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = Api::compile(reinterpret_cast<typename Api::Subject>(units.data()), units.size(), 0,
                             &error, &offset, nullptr);
        if (!code_)
            return;
        if (jit_ && Api::jitCompile(code_, PCRE2_JIT_COMPLETE) != 0) {
            Api::codeFree(code_);
            code_ = nullptr;
            return;
        }
        data_ = Api::dataFromPattern(code_, nullptr);
        context_ = Api::contextCreate(nullptr);
        Api::setCallout(context_, &Pcre2Matcher::callout, this);
    }
    ~Pcre2Matcher()
    {
        Api::contextFree(context_);
        Api::dataFree(data_);
        Api::codeFree(code_);
    }
    Pcre2Matcher(const Pcre2Matcher&) = delete;
    Pcre2Matcher& operator=(const Pcre2Matcher&) = delete;

    // False when the pattern did not compile (or JIT was asked for and is not there).
    bool ok() const { return code_ && data_ && context_; }

    // Calls found(begin, end), offsets into the subject, for every match in [text, text +
    // size). False when a match failed with an error (a limit of PCRE2's).
    template <typename Found> bool forEach(const Char* text, std::size_t size, Found&& found) const
    {
        const auto subject = reinterpret_cast<typename Api::Subject>(text);
        PCRE2_SIZE at = 0;
        while (true) {
            const int rc = jit_ ? Api::jitMatch(code_, subject, size, at, 0, data_, context_)
                                : Api::match(code_, subject, size, at, 0, data_, context_);
            if (rc == PCRE2_ERROR_NOMATCH)
                return true;
            if (rc < 0)
                return false;
            const PCRE2_SIZE* ov = Api::ovector(data_);
            found(static_cast<std::size_t>(ov[0]), static_cast<std::size_t>(ov[1]));
            at = ov[1];
        }
    }

private:
    static int callout(typename Api::Callout* block, void* self)
    {
        const auto* me = static_cast<const Pcre2Matcher*>(self);
        if (block->callout_number != 1 || block->capture_top < 2)
            return 0;
        return block->offset_vector[3] - block->offset_vector[2] > me->maxCapture1_ ? 1 : 0;
    }

    bool jit_;
    std::size_t maxCapture1_;
    typename Api::Code* code_ = nullptr;
    typename Api::Data* data_ = nullptr;
    typename Api::Context* context_ = nullptr;
};

} // namespace quarrix::test
