#include "Application.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The window takes no options of its own; these two answer as every installed program does.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts("quarrix " QUARRIX_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("Usage: quarrix\n"
                  "Open the Quarrix window, which harvests proxy addresses (d.d.d.d:port) from "
                  "the web pages\nof its sites list. quarrix-harvest does the same from the "
                  "command line.\n\n"
                  "  -h, --help      show this help and exit\n"
                  "  -V, --version   show the name and version and exit");
        return 0;
    }
    return quarrix::runApplication(argc, argv);
}
