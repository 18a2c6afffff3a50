#include "sources/JsonPath.h"

#include "base/Failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace quarrix {

namespace {

constexpr std::size_t kMostSteps = 32;

} // namespace

JsonPath::Steps JsonPath::parseSteps(std::string_view text, std::string_view whole)
{
    const auto wrong = [&](const std::string& why) {
        throw Failure("json:" + std::string(whole), why);
    };
    Steps steps;
    std::size_t at = 0;
    while (true) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        std::string_view step = text.substr(at, dot - at);
        Step s;
        if (step.size() >= 2 && step.substr(step.size() - 2) == "[]") {
            s.each = true;
            step.remove_suffix(2);
        }
        for (const char c : step)
            if (c == '[' || c == ']' || c == ' ' || c == '\t')
                wrong("a step is a name, or a name followed by []");
        if (step.empty() && !(s.each && steps.empty()))
            wrong("an empty step");
        s.key = QString::fromUtf8(step.data(), static_cast<qsizetype>(step.size()));
        steps.push_back(std::move(s));
        if (steps.size() > kMostSteps)
            wrong("more than " + std::to_string(kMostSteps) + " steps");
        if (dot == text.size())
            return steps;
        at = dot + 1;
    }
}

JsonPath JsonPath::parse(std::string_view text)
{
    JsonPath path;
    path.text_ = std::string(text);
    const std::size_t plus = text.find('+');
    if (text.empty())
        throw Failure("json:", "no path after json:");
    path.first_ = parseSteps(text.substr(0, plus), text);
    if (plus != std::string_view::npos) {
        if (text.find('+', plus + 1) != std::string_view::npos)
            throw Failure("json:" + std::string(text), "at most two fields, ADDRESS+PORT");
        path.second_ = parseSteps(text.substr(plus + 1), text);
    }
    return path;
}

namespace {

// The values at the end of steps from value, every element of each array step taken.
template <typename StepList>
void collect(const QJsonValue& value, const StepList& steps, std::size_t from,
             std::vector<QJsonValue>& out)
{
    if (from == steps.size()) {
        out.push_back(value);
        return;
    }
    const auto& step = steps[from];
    QJsonValue here = value;
    if (!step.key.isEmpty()) {
        if (!value.isObject())
            return;
        here = value.toObject().value(step.key);
        if (here.isUndefined())
            return;
    }
    if (!step.each) {
        collect(here, steps, from + 1, out);
        return;
    }
    if (!here.isArray())
        return;
    for (const QJsonValue element : here.toArray())
        collect(element, steps, from + 1, out);
}

// A text or a whole number as text; anything else is no part of an address. A text with a
// control character is none either: a line break in it would split one field into lines, or
// pair the wrong address with a port.
QString scalarText(const QJsonValue& value)
{
    if (value.isString()) {
        QString text = value.toString();
        for (const QChar c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return {};
        return text;
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::floor(d) == d && d >= 0 && d < 1e9)
            return QString::number(static_cast<qint64>(d));
    }
    return {};
}

} // namespace

QString JsonPath::proxies(const QByteArray& page) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(page, &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure("json", "not JSON: " + error.errorString().toStdString() + " at byte " +
                                  std::to_string(error.offset));
    const QJsonValue root =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // A page whose layout no longer fits says so, rather than yielding nothing quietly.
    const Step& start = first_.front();
    const bool begins = start.key.isEmpty()
                            ? root.isArray()
                            : root.isObject() && root.toObject().contains(start.key);
    if (!begins)
        throw Failure("json:" + text_, start.key.isEmpty()
                                           ? std::string("the page is no array")
                                           : "no \"" + start.key.toStdString() + "\" in the page");
    QString lines;
    const auto line = [&lines](const QString& text) {
        if (text.isEmpty())
            return;
        lines += text;
        lines += QLatin1Char('\n');
    };
    if (second_.empty()) {
        std::vector<QJsonValue> values;
        collect(root, first_, 0, values);
        for (const QJsonValue& v : values)
            line(scalarText(v));
        return lines;
    }
    // The elements the two fields share: those of the last array step of their common part.
    std::size_t shared = 0;
    for (std::size_t i = 0; i < std::min(first_.size(), second_.size()) && first_[i] == second_[i];
         ++i)
        if (first_[i].each)
            shared = i + 1;
    const Steps common(first_.begin(), first_.begin() + static_cast<std::ptrdiff_t>(shared));
    const Steps address(first_.begin() + static_cast<std::ptrdiff_t>(shared), first_.end());
    const Steps port(second_.begin() + static_cast<std::ptrdiff_t>(shared), second_.end());
    std::vector<QJsonValue> elements;
    collect(root, common, 0, elements);
    for (const QJsonValue& element : elements) {
        std::vector<QJsonValue> ips;
        std::vector<QJsonValue> ports;
        collect(element, address, 0, ips);
        collect(element, port, 0, ports);
        // Outside the arrays they share, the fields are taken pair by pair.
        for (std::size_t i = 0; i < std::min(ips.size(), ports.size()); ++i) {
            const QString ip = scalarText(ips[i]);
            const QString number = scalarText(ports[i]);
            if (!ip.isEmpty() && !number.isEmpty())
                line(ip + QLatin1Char(':') + number);
        }
    }
    return lines;
}

} // namespace quarrix
