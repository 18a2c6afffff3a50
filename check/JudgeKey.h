#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct evp_mac_ctx_st; // OpenSSL's EVP_MAC_CTX

namespace quarrix {

// A judge's secret, shared by the judge and the checkers that trust it: 32 random bytes,
// written to its file as 64 hex digits on one line. Under it the judge signs every answer
// over the request's token and the address it saw, so that an answer nobody but the judge
// could have made tells a live proxy from one that fakes the judge; and it makes the judge's
// fixed page, which a checker compares with what a proxy brings back.
class JudgeKey {
public:
    // A new key from the system's random source; throws CheckError when there is none.
    static JudgeKey generate();
    // The key of 64 hex digits, blanks around them allowed; throws CheckError.
    static JudgeKey fromText(std::string_view text);

    std::string text() const;
    // HMAC-SHA256 under the key over the token, the address and the echo, as 64 hex digits:
    // no byte of the echo can be changed or left out unseen.
    std::string sign(std::string_view token, std::string_view address, std::string_view echo) const;
    // Whether signature is sign(token, address, echo), compared in constant time.
    bool verifies(std::string_view token, std::string_view address, std::string_view echo,
                  std::string_view signature) const;
    // Whether body is an echo signed as the judge signs it: its last line
    // "JUDGE_SIGNATURE = hex", over the token, the address and every byte before that line.
    bool signs(std::string_view token, std::string_view address, std::string_view body) const;
    // The judge's fixed page: about 16 KB of HTML with a script and a long text, the same for
    // the same key.
    const std::string& page() const { return *page_; }

private:
    using Mac = std::array<unsigned char, 32>;
    JudgeKey() = default;
    // Keys the MAC once: a judge signs every answer, and setting up HMAC costs more than
    // running it over a few hundred bytes.
    void prepare();
    Mac mac(std::initializer_list<std::string_view> parts) const;

    std::array<unsigned char, 32> bytes_{};
    std::shared_ptr<evp_mac_ctx_st> keyed_;   // copied for each MAC, never changed
    std::shared_ptr<const std::string> page_; // made once: the judge serves it again and again
    std::string makePage() const;
};

// The key in path, read as readJudgeKey reads it; when there is no such file, a new key
// written there with mode 0600 (never over a file made meanwhile). Throws Failure(path, reason).
JudgeKey loadOrMakeJudgeKey(const std::string& path);
// The key in path, which must exist and be readable by its owner alone (whoever reads it can
// sign answers). Throws Failure(path, reason).
JudgeKey readJudgeKey(const std::string& path);
// A new key in a new file of mode 0600 in the temporary directory ($TMPDIR, else /tmp);
// returns the key and sets path to the file's. Throws Failure.
JudgeKey makeJudgeKeyFile(std::string& path);

} // namespace quarrix
