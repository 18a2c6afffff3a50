#include "Application.h"

int main(int argc, char** argv)
{
    return quarrix::runApplication(argc, argv);
}
