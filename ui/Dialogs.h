#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace quarrix {

// The message boxes of the tool behind one door, so that tests can press every button without
// blocking on a modal loop: with a hook set, nothing is shown and the hook hears about it.
class Dialogs {
public:
    enum class Kind { Information, Error };
    using Hook = std::function<void(Kind, const QString& title, const QString& text)>;

    // A box with one OK button, modal for owner.
    static void information(QWidget* owner, const QString& title, const QString& text);
    static void error(QWidget* owner, const QString& title, const QString& text);

    static void setHook(Hook hook);

private:
    static void show(Kind kind, QWidget* owner, const QString& title, const QString& text);
};

// The application's title: the program file's name without its folder, cut at its first ".",
// every letter after the first in lower case.
QString applicationTitle(const QString& programPath);

// The text of the application's error box: the message with a full stop added unless it ends
// in "." or a character of lower code.
QString errorBoxText(const QString& message);

// Runs a handler; an error escaping it is shown in the application's error box, and the
// program goes on.
void guarded(QWidget* owner, const std::function<void()>& handler);

} // namespace quarrix
