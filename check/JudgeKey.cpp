#include "check/JudgeKey.h"

#include "base/FileDescriptor.h"
#include "check/CheckError.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarrix {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string hex(const unsigned char* bytes, std::size_t size)
{
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

// What is signed: a tag, so that no other message under the key reads as a signature, then
// the token and the address, each ended by a line break (neither holds one), then the echo.
constexpr std::string_view kAnswerTag = "judge answer 2\n";

constexpr std::string_view kWords[] = {
    "proxy", "judge",  "answer", "page",   "copy",    "byte",  "river", "stone",
    "lamp",  "window", "garden", "letter", "morning", "table", "bread", "harbour",
};

} // namespace

JudgeKey JudgeKey::generate()
{
    JudgeKey key;
    if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1)
        throw CheckError("key", "the system gives no random bytes");
    key.prepare();
    return key;
}

void JudgeKey::prepare()
{
    const std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> hmac(
        EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!hmac)
        throw CheckError("key", "OpenSSL has no HMAC");
    keyed_.reset(EVP_MAC_CTX_new(hmac.get()), &EVP_MAC_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (!keyed_ || EVP_MAC_init(keyed_.get(), bytes_.data(), bytes_.size(), params) != 1)
        throw CheckError("key", "HMAC-SHA256 cannot be set up");
    page_ = std::make_shared<const std::string>(makePage());
}

JudgeKey::Mac JudgeKey::mac(std::initializer_list<std::string_view> parts) const
{
    const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
        EVP_MAC_CTX_dup(keyed_.get()), &EVP_MAC_CTX_free);
    Mac out{};
    std::size_t size = 0;
    bool ok = ctx != nullptr;
    for (const std::string_view part : parts)
        ok = ok && EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size()) == 1;
    if (!ok || EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) != 1 || size != out.size())
        throw CheckError("key", "HMAC-SHA256 failed");
    return out;
}

JudgeKey JudgeKey::fromText(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    JudgeKey key;
    if (text.size() != key.bytes_.size() * 2)
        throw CheckError("not a judge key: 64 hex digits expected");
    for (std::size_t i = 0; i < key.bytes_.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            throw CheckError("not a judge key: 64 hex digits expected");
        key.bytes_[i] = static_cast<unsigned char>(high << 4 | low);
    }
    key.prepare();
    return key;
}

std::string JudgeKey::text() const
{
    return hex(bytes_.data(), bytes_.size());
}

std::string JudgeKey::sign(std::string_view token, std::string_view address,
                           std::string_view echo) const
{
    const Mac signature = mac({kAnswerTag, token, "\n", address, "\n", echo});
    return hex(signature.data(), signature.size());
}

bool JudgeKey::verifies(std::string_view token, std::string_view address, std::string_view echo,
                        std::string_view signature) const
{
    const std::string expected = sign(token, address, echo);
    return signature.size() == expected.size() &&
           CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

bool JudgeKey::signs(std::string_view token, std::string_view address, std::string_view body) const
{
    constexpr std::string_view kLine = "JUDGE_SIGNATURE = ";
    if (body.empty() || body.back() != '\n')
        return false;
    body.remove_suffix(1);
    // rfind gives npos without a line break before: npos + 1 is 0, the start.
    const std::size_t start = body.rfind('\n') + 1;
    const std::string_view line = body.substr(start);
    if (line.substr(0, kLine.size()) != kLine)
        return false;
    return verifies(token, address, body.substr(0, start), line.substr(kLine.size()));
}

std::string JudgeKey::makePage() const
{
    // Words picked by a stream of MACs under the key: the same page wherever it is made.
    const Mac seed = mac({"judge page 1"});
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Judge page</title>\n<script>\nvar judge = \"" +
                       hex(seed.data(), 8) +
                       "\";\ndocument.addEventListener(\"DOMContentLoaded\", function () {\n"
                       "  document.title = \"Judge page \" + judge;\n});\n</script>\n</head>\n"
                       "<body>\n<h1>Judge page</h1>\n";
    constexpr std::size_t kSize = 16 * 1024;
    constexpr std::string_view kEnd = "</body>\n</html>\n";
    for (std::uint32_t block = 0; page.size() < kSize - 600; ++block) {
        const Mac words = mac({"judge page text ", std::to_string(block)});
        page += "<p>";
        for (std::size_t i = 0; i < words.size(); ++i) {
            page += kWords[words[i] % std::size(kWords)];
            page += i + 1 == words.size() ? ".</p>\n" : " ";
        }
    }
    return page.append(kEnd);
}

JudgeKey readJudgeKey(const std::string& path)
{
    FileDescriptor file = FileDescriptor::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw Failure(path, systemReason(errno));
    if ((info.st_mode & 077) != 0)
        throw Failure(path, "readable by others: whoever reads it can sign answers (chmod 600)");
    std::string text;
    char chunk[256];
    // A key is one short line; a longer file is no key, however long it is.
    while (const std::size_t got = file.read(chunk, sizeof chunk)) {
        text.append(chunk, got);
        if (text.size() > 1024)
            throw Failure(path, "not a judge key: 64 hex digits expected");
    }
    try {
        return JudgeKey::fromText(text);
    } catch (const CheckError& e) {
        throw Failure(path, e.reason());
    }
}

namespace {

// Writes the key into a file just made, which is removed when that fails: no half key stays.
JudgeKey writeNewKey(const JudgeKey& key, int fd, const std::string& path)
{
    fillNewFile(fd, path, key.text() + "\n", path);
    return key;
}

} // namespace

JudgeKey loadOrMakeJudgeKey(const std::string& path)
{
    // Made first: a file is never left empty for want of random bytes.
    const JudgeKey key = JudgeKey::generate();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        return readJudgeKey(path);
    if (fd < 0)
        throw Failure(path, systemReason(errno));
    return writeNewKey(key, fd, path);
}

JudgeKey makeJudgeKeyFile(std::string& path)
{
    const JudgeKey key = JudgeKey::generate();
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/quarrix-judge-XXXXXX";
    // mkstemp makes the file with mode 0600, under a name nobody holds.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw Failure(name, systemReason(errno));
    writeNewKey(key, fd, name);
    path = name;
    return key;
}

} // namespace quarrix
