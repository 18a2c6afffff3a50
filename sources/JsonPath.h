#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace quarrix {

// Where a JSON page keeps its proxies: one field of ip:port texts (proxies[].proxy), or a field
// of addresses and one of ports (data[].ip+data[].port), read with a real JSON parser. Steps
// are names separated by dots; a name followed by [] is an array whose every element is taken;
// a path may begin with [] for a page that is an array. Two fields are read from the same
// elements: those of the last array their paths share.
class JsonPath {
public:
    // Throws Failure naming what is wrong with the text.
    static JsonPath parse(std::string_view text);

    // The proxies of the page, one ip:port a line. Throws Failure with the parser's reason for a
    // page that is not JSON, or when the page has nothing where the path begins.
    QString proxies(const QByteArray& page) const;

    const std::string& text() const { return text_; }

private:
    struct Step {
        QString key; // empty: the value itself (only for a path that begins with [])
        bool each = false;
        bool operator==(const Step&) const = default;
    };
    using Steps = std::vector<Step>;
    static Steps parseSteps(std::string_view text, std::string_view whole);

    std::string text_;
    Steps first_;
    Steps second_; // the port, when the first names the address
};

} // namespace quarrix
