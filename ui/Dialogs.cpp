#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

namespace quarrix {

namespace {

Dialogs::Hook& hook()
{
    static Dialogs::Hook h;
    return h;
}

} // namespace

void Dialogs::information(QWidget* owner, const QString& title, const QString& text)
{
    show(Kind::Information, owner, title, text);
}

void Dialogs::error(QWidget* owner, const QString& title, const QString& text)
{
    show(Kind::Error, owner, title, text);
}

void Dialogs::setHook(Hook h)
{
    hook() = std::move(h);
}

void Dialogs::show(Kind kind, QWidget* owner, const QString& title, const QString& text)
{
    if (hook()) {
        hook()(kind, title, text);
        return;
    }
    QMessageBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, owner);
    box.exec();
}

QString applicationTitle(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void guarded(QWidget* owner, const std::function<void()>& handler)
{
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    Dialogs::error(owner, applicationTitle(QCoreApplication::applicationFilePath()),
                   errorBoxText(message));
}

} // namespace quarrix
