// Writes the window icon as the PNG files a desktop looks for: DIR/NxN/apps/quarrix.png for
// every size the icon offers. Run at build time, so the installed icons come from the same
// drawing as the window's.
#include "ui/ButtonIcons.h"

#include <QDir>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quarrix-icons DIR\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const int side : quarrix::kIconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(side);
        const QString file = folder + QStringLiteral("/quarrix.png");
        if (!QDir().mkpath(folder) || !quarrix::windowIconImage(side).save(file, "PNG")) {
            std::fprintf(stderr, "quarrix-icons: %s: cannot write\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
