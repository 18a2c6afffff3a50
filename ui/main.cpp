#include "Dialogs.h"
#include "Unit1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationDisplayName(
        quarrix::applicationTitle(QCoreApplication::applicationFilePath()));
    int status = 0;
    {
        auto* form = new quarrix::TForm1;
        form->show();
        status = app.exec();
        if (form->harvestAlive()) {
            // Closing the window ends the program at once, and a running worker with it.
            std::fflush(nullptr);
            std::_Exit(status);
        }
        delete form;
    }
    return status;
}
