// The tool itself, started on a sites list given on the command line; when a line arrives on
// standard input (the test sends it once the fetch has reached its server), the window is
// closed as a user would close it.
#include "ui/Application.h"
#include "ui/LineList.h"
#include "ui/Unit1.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: close-during-run SITES\n", stderr);
        return 2;
    }
    const QString sites = QString::fromLocal8Bit(argv[1]);
    return quarrix::runApplication(argc, argv, [sites](quarrix::TForm1& form) {
        quarrix::LineList(form.findChild<QPlainTextEdit*>("sMemo1")).replaceAll(sites);
        form.findChild<QPushButton*>("sBitBtn2")->click();
        auto* input = new QSocketNotifier(0, QSocketNotifier::Read, &form);
        QObject::connect(input, &QSocketNotifier::activated, &form, [&form, input] {
            input->setEnabled(false);
            std::fputs("closing\n", stdout);
            std::fflush(stdout);
            form.close();
        });
    });
}
