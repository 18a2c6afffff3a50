#pragma once

#include <QPushButton>

namespace quarrix {

// The window's picture button: a push button that Return and Enter press, as Space does.
class TsBitBtn final : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace quarrix
