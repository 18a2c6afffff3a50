#include "ui/TsBitBtn.h"

#include <QKeyEvent>

namespace quarrix {

void TsBitBtn::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || event->modifiers() & ~Qt::KeypadModifier) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // One press a key press: a held key does not repeat the command.
    if (!event->isAutoRepeat())
        click();
    event->accept();
}

} // namespace quarrix
