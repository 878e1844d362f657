// The program Brevonix: the shell's start-up with the QML manager, the link
// handler and the media services of the layers below.

#include "ProgramSteps.h"

int main(int argc, char **argv)
{
    return shellMain(argc, argv, programSteps());
}
