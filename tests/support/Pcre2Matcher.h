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

// PCRE2's functions and types for one code unit width, named by it.
#define QUARRIX_PCRE2_API(Char, width)                                                             \
    template <> struct Pcre2Api<Char> {                                                            \
        using Code = pcre2_code_##width;                                                           \
        using Data = pcre2_match_data_##width;                                                     \
        using Context = pcre2_match_context_##width;                                               \
        using Callout = pcre2_callout_block_##width;                                               \
        using Subject = PCRE2_SPTR##width;                                                         \
        static constexpr auto compile = &pcre2_compile_##width;                                    \
        static constexpr auto jitCompile = &pcre2_jit_compile_##width;                             \
        static constexpr auto match = &pcre2_match_##width;                                        \
        static constexpr auto jitMatch = &pcre2_jit_match_##width;                                 \
        static constexpr auto dataFromPattern = &pcre2_match_data_create_from_pattern_##width;     \
        static constexpr auto ovector = &pcre2_get_ovector_pointer_##width;                        \
        static constexpr auto contextCreate = &pcre2_match_context_create_##width;                 \
        static constexpr auto setCallout = &pcre2_set_callout_##width;                             \
        static constexpr auto codeFree = &pcre2_code_free_##width;                                 \
        static constexpr auto dataFree = &pcre2_match_data_free_##width;                           \
        static constexpr auto contextFree = &pcre2_match_context_free_##width;                     \
    };
QUARRIX_PCRE2_API(char, 8)
QUARRIX_PCRE2_API(char16_t, 16)
#undef QUARRIX_PCRE2_API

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
