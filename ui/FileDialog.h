#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace quarrix {

// An open or save dialog that lives as long as its window and offers, each time, the last
// full path chosen in it. Tests answer it through a hook instead of a modal loop.
class FileDialog {
public:
    enum class Mode { Open, Save };
    // Answers a dialog in place of the user: the chosen path, or nothing for Cancel. offered is
    // the name the dialog shows at first.
    using Hook = std::function<std::optional<QString>(Mode mode, const QString& offered)>;

    FileDialog(QWidget* owner, const char* name, Mode mode, const QString& initialName);

    // Shows the dialog; true after OK, with fileName() the full path chosen.
    bool execute();
    const QString& fileName() const { return fileName_; }

    static void setHook(Hook hook);

private:
    QFileDialog* dialog();

    QWidget* owner_;
    const char* name_;
    QFileDialog* dialog_ = nullptr; // made when first shown, then kept with the window
    Mode mode_;
    QString fileName_;
};

} // namespace quarrix
