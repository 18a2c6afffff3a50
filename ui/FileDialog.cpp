#include "ui/FileDialog.h"

#include <QFileDialog>

namespace quarrix {

namespace {

FileDialog::Hook& hook()
{
    static FileDialog::Hook h;
    return h;
}

} // namespace

FileDialog::FileDialog(QWidget* owner, const char* name, Mode mode, const QString& initialName)
    : owner_(owner), name_(name), mode_(mode), fileName_(initialName)
{
}

QFileDialog* FileDialog::dialog()
{
    if (dialog_)
        return dialog_;
    // Made on first use: a file dialog starts threads that watch the file system.
    dialog_ = new QFileDialog(owner_);
    dialog_->setObjectName(QLatin1String(name_));
    // Every file is listed, a missing one may be named, and an existing one is replaced
    // without a question; the commands themselves report what cannot be opened or created.
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setAcceptMode(mode_ == Mode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog_->setOption(QFileDialog::DontConfirmOverwrite, true);
    return dialog_;
}

bool FileDialog::execute()
{
    std::optional<QString> chosen;
    if (hook()) {
        chosen = hook()(mode_, fileName_);
    } else {
        QFileDialog* d = dialog();
        if (!fileName_.isEmpty())
            d->selectFile(fileName_);
        if (d->exec() == QDialog::Accepted && !d->selectedFiles().isEmpty())
            chosen = d->selectedFiles().constFirst();
    }
    if (!chosen)
        return false;
    fileName_ = *chosen;
    return true;
}

void FileDialog::setHook(Hook h)
{
    hook() = std::move(h);
}

} // namespace quarrix
