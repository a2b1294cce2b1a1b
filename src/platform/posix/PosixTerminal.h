// The POSIX terminal over descriptors the caller chooses: what
// openStandardTerminal() is made of, and what the tests open over a pipe.
#pragma once

#include "platform/Terminal.h"

namespace Platform {

// A device over the descriptors that touches nothing: no modes, no signal
// handlers. Its input and output count as terminals when they are ones.
// For the tests of the console's reading and drawing. -1: no such stream.
TerminalDevicePtr deviceOn(int inFd, int outFd, int transcriptFd = -1, int errFd = -1);

// A device over the descriptors, taken over as openStandardTerminal()
// says: the signal handlers, raw mode when the input is a terminal.
OpenedTerminal openTerminalOn(int inFd, int outFd, int transcriptFd, int errFd);

}   // namespace Platform
