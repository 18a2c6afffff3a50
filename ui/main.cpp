#include "ui/Application.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The window takes no options; only its version answers, as an installed program's does.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts("quarrix " QUARRIX_VERSION);
        return 0;
    }
    return quarrix::runApplication(argc, argv);
}
