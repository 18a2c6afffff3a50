// Shows the window as a user first sees it and writes a picture of it: the README's
// screenshot, taken on a real X server (Xvfb) so fonts and frames are the desktop's.
#include "ui/Application.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quarrix-screenshot FILE.png\n", stderr);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    bool saved = false;
    const int status = quarrix::runApplication(1, argv, [&](quarrix::TForm1& form) {
        // After the first counter tick, once everything has been painted.
        QTimer::singleShot(500, &form, [&] {
            saved = form.grab().save(file, "PNG");
            form.close();
        });
    });
    if (!saved)
        std::fprintf(stderr, "quarrix-screenshot: %s: cannot write\n", argv[1]);
    return saved ? status : 1;
}
