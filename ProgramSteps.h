#pragma once
// The program's start-up steps: the media services of the layers below, the
// QML manager and the link handler. The program runs them; a test program
// may run them with something of its own added.

#include "ShellStartup.h"

ShellSteps programSteps();
