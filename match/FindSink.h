#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrix {

// Where finds go as they are found: printed, kept to be checked, appended to a list.
class FindSink {
public:
    virtual ~FindSink() = default;
    // Where the finds that follow were found: a page's address (UTF-8) or a file's path, as
    // bytes.
    virtual void setSource(std::string_view /*source*/) {}
    // The protocol the source says its finds speak (http, https, socks4, socks5), or empty when
    // it says none; told before setSource.
    virtual void setProtocol(std::string_view /*protocol*/) {}
    // One find, ASCII: as the page writes it (classic matching), or a.b.c.d:port (strict,
    // cells). True when it was taken, false when it was passed over (a repeat, say).
    virtual bool write(std::string_view find) = 0;
    // The same for a find of a text of 16-bit characters, in them: a sink that keeps such text
    // takes it as it is, any other gets its ASCII.
    virtual bool writeWide(std::u16string_view find)
    {
        char text[kRoom];
        if (find.size() > kRoom) // longer than any find
            return write(std::string(find.begin(), find.end()));
        for (std::size_t i = 0; i < find.size(); ++i)
            text[i] = static_cast<char>(find[i]);
        return write(std::string_view(text, find.size()));
    }
    // The source's finds have all been written: what the sink holds back goes on now.
    virtual void flush() {}

private:
    static constexpr std::size_t kRoom = 64;
};

} // namespace quarrix
