#pragma once

#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

namespace quarrix::test {

// Random page text shaped to hit the strict and cells rules' cases often: numbers about their
// limits and with leading zeros, what may and may not stand before an address, after a port
// and between the two (tags, comments, JSON keys, white space, words), long gaps about the
// cells limit, entities whole, broken and cut, a NUL now and then.
class ProxyTextMaker {
public:
    explicit ProxyTextMaker(unsigned seed) : rng_(seed) {}

    // One gap in longGapEvery is about as long as the cells rule allows (0: none).
    int longGapEvery = 0;
    // Whether characters beyond Latin-1 may appear.
    bool wide = true;
    // Whether U+0000 may appear.
    bool nuls = true;

    std::u16string make(int most = 12)
    {
        std::u16string text;
        const int pieces = pick(0, most);
        for (int i = 0; i < pieces; ++i) {
            if (pick(0, 2) != 0)
                proxyLike(text);
            else
                noise(text, pick(0, 6));
        }
        return text;
    }

private:
    // Half the pieces are well formed throughout, so that there are many finds; the others
    // break the rules anywhere. Each list of choices starts with those that break nothing.
    void proxyLike(std::u16string& text)
    {
        clean_ = pick(0, 1) == 0;
        before(text);
        for (int octet = 0; octet < 4; ++octet) {
            number(text);
            if (octet < 3)
                dot(text);
        }
        if (!clean_ && pick(0, 5) == 0)
            text += oneOf({u".", u".7", u"5"}); // a dotted group runs on
        gap(text);
        port(text);
        after(text);
    }

    void before(std::u16string& text)
    {
        text += choose(9, {u"", u" ", u"(", u"\"", u">", u"_", u"-", u":", u"\u00e9", u"x", u"1",
                           u".", u"&#65;", u"&#x2e;", u"&#32;", u"&nbsp;", u"7.", u"7.7."});
    }

    void number(std::u16string& text)
    {
        const int kind = clean_ ? pick(0, 21) : pick(0, 24);
        if (kind < 16)
            put(text, std::to_string(pick(0, 255)));
        else if (kind < 19)
            put(text, std::to_string(pick(clean_ ? 245 : 249, clean_ ? 255 : 260)));
        else if (kind < 22)
            text +=
                choose(7, {u"0", u"00", u"000", u"01", u"001", u"010", u"099", u"0255", u"0001"});
        else if (kind < 23)
            put(text, std::to_string(pick(1000, 9999)));
        else if (kind < 24)
            entityDigits(text, std::to_string(pick(0, 255)));
    }

    void dot(std::u16string& text)
    {
        const int kind = clean_ ? 9 : pick(0, 19);
        if (kind == 0)
            text += u":";
        else if (kind == 1)
            text += u"..";
        else if (kind == 2)
            noise(text, 1);
        else if (kind == 3)
            text += oneOf({u"&#46;", u"&#x2E;", u"&#046;"});
        else
            text += u'.';
    }

    void port(std::u16string& text)
    {
        const int kind = pick(0, 19);
        if (kind < 6 || (clean_ && kind >= 10))
            text += oneOf({u"80", u"8080", u"3128", u"1080", u"443"});
        else if (kind < 8)
            text += choose(
                5, {u"1", u"65535", u"6553", u"65530", u"01", u"0", u"00000", u"65536", u"99999"});
        else if (kind < 10)
            text += choose(2, {u"080", u"00080", u"000080", u"065535"});
        else if (kind < 13)
            put(text, std::to_string(pick(100000, 9999999)));
        else if (kind < 19)
            put(text, std::to_string(pick(1, 99999)));
        else
            entityDigits(text, std::to_string(pick(1, 9999)));
    }

    void after(std::u16string& text)
    {
        text += choose(11, {u"", u" ", u".", u".x", u":", u")", u"</td>", u"\"", u",", u"\r\n",
                            u"_", u"a", u".5", u"5", u"&#53;", u"&#x61;", u"/"});
    }

    void gap(std::u16string& text)
    {
        if (pick(0, 1) == 0) {
            text += u':';
            return;
        }
        if (longGapEvery != 0 && pick(1, longGapEvery) == 1) {
            // About the longest gap allowed: sometimes within it, sometimes over.
            const int length = pick(1000, 1050);
            if (pick(0, 1))
                text.append(static_cast<std::size_t>(length), u' ');
            else
                text += u"<td title=\"" + std::u16string(static_cast<std::size_t>(length), u'x') +
                        u"\">";
            return;
        }
        const int tokens = pick(1, 4);
        for (int i = 0; i < tokens; ++i) {
            const int kind = clean_ ? pick(0, 24) : pick(0, 29);
            if (kind < 8)
                text += u':';
            else if (kind < 12)
                text += oneOf({u" ", u"\t", u"\n", u"\r\n  ", u"\u00a0", u"&nbsp;", u"\v", u"\f",
                               u"&#9;", u"&#x20;"});
            else if (kind < 14)
                text += oneOf({u"\"", u"'", u",", u";", u"=", u"|", u"\", \""});
            else if (kind < 20)
                text += choose(12, {u"</td>", u"<td>", u"<td class=\"c1\">", u"<b>", u"<br/>",
                                    u"<!-- 12 -->", u"<!---->", u"<?x 5?>", u"<!-- a > b -->",
                                    u"<!- 1>", u"&#60;td&#62;", u"<td>\u00e9</td>", u"<!-->",
                                    u"< td>", u"<5>", u"<td", u"<!--", u"-->"});
            else if (kind < 25)
                text += choose(5, {u"\"port\":", u"'PORT' :", u"\"Port\"\t:", u"'port'\u00a0:",
                                   u"\"&#112;ort\":", u"\"port\"", u"\"port':", u"port:",
                                   u"\"ports\":", u"\"port\" x:"});
            else
                text += oneOf({u"US", u".", u"-", u"x", u"&#65;", u"&", u"&amp;", u"\u00e9"});
        }
    }

    // Digits, each written as an entity now and then.
    void entityDigits(std::u16string& text, const std::string& digits)
    {
        for (const char c : digits) {
            const int kind = pick(0, 3);
            if (kind == 0)
                put(text, "&#" + std::to_string(c) + ";");
            else if (kind == 1)
                put(text, "&#x" + std::string(pick(0, 1) ? "00" : "") + "3" + c + ";");
            else if (kind == 2)
                put(text, "&#X3" + std::string(1, c) + ";");
            else
                text += static_cast<char16_t>(c);
        }
    }

    void noise(std::u16string& text, int count)
    {
        static const std::u16string_view kChars = u"a /<>\r\n\t-x.:;,=|\"'0123456789&#";
        for (int n = 0; n < count; ++n) {
            const int kind = pick(0, 99);
            if (kind < 85)
                text += kChars[static_cast<std::size_t>(pick(0, int(kChars.size()) - 1))];
            else if (kind < 92)
                text += oneOf({u"&#;", u"&#x;", u"&#12345678;", u"&#1234567;", u"&nbsp", u"&NBSP;",
                               u"&#x1234567;", u"&#x123456;", u"&#0;", u"&#x110000;", u"&#xA0;",
                               u"&#160;", u"&#x3A;", u"&#58;", u"&#", u"&#x", u"&n"});
            else if (kind < 95 && wide)
                text += static_cast<char16_t>(0x0660 + pick(0, 9)); // Arabic-Indic digit
            else if (kind < 96 && nuls)
                text += u'\0';
            else
                text += static_cast<char16_t>(pick(0x80, 0xFF));
        }
    }

    void put(std::u16string& text, const std::string& ascii)
    {
        text.append(ascii.begin(), ascii.end());
    }

    std::u16string_view oneOf(std::initializer_list<std::u16string_view> choices)
    {
        return choices.begin()[pick(0, static_cast<int>(choices.size()) - 1)];
    }
    // One of the first `harmless` choices in a well-formed piece, else any.
    std::u16string_view choose(int harmless, std::initializer_list<std::u16string_view> choices)
    {
        const int most = clean_ ? harmless : static_cast<int>(choices.size());
        return choices.begin()[pick(0, most - 1)];
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::mt19937 rng_;
    bool clean_ = false;
};

// The text as ISO-8859-1 bytes, a character beyond it as 'z'.
inline std::string latin1Of(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t c : text)
        bytes += c < 0x100 ? static_cast<char>(c) : 'z';
    return bytes;
}

} // namespace quarrix::test
