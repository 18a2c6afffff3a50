// The tool itself, started on a sites list given on the command line; once the first fetch
// has been sent, the window is closed as a user would close it.
#include "Application.h"
#include "LineList.h"
#include "Unit1.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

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
        // The test's server stalls its reply; a short wait lets the request go out first.
        QTimer::singleShot(200, &form, [&form] {
            std::fputs("closing\n", stdout);
            std::fflush(stdout);
            form.close();
        });
    });
}
