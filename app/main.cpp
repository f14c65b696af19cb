#include "Startup.h"

int main(int argc, char *argv[])
{
    return kessamont::runProgram(argc, argv);
}
