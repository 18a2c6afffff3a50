#include "FileDialog.h"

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
    : dialog_(new QFileDialog(owner)), mode_(mode), fileName_(initialName)
{
    dialog_->setObjectName(QLatin1String(name));
    // Every file is listed, a missing one may be named, and an existing one is replaced
    // without a question; the commands themselves report what cannot be opened or created.
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setAcceptMode(mode == Mode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog_->setOption(QFileDialog::DontConfirmOverwrite, true);
}

bool FileDialog::execute()
{
    std::optional<QString> chosen;
    if (hook()) {
        chosen = hook()(mode_, fileName_);
    } else {
        if (!fileName_.isEmpty())
            dialog_->selectFile(fileName_);
        if (dialog_->exec() == QDialog::Accepted && !dialog_->selectedFiles().isEmpty())
            chosen = dialog_->selectedFiles().constFirst();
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
