#pragma once

#include <QPushButton>

namespace quarrix {

// The window's picture button: a push button that Return and Enter press as well as Space,
// as buttons do on the desktop the tool was made for.
class TsBitBtn final : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace quarrix
