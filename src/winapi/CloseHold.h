// The hold on the console window's close event that a save takes, so that
// its write is followed by its flush before the window's close ends the
// process. Shared by the archive file, which takes it, and the console's
// control handler, which waits for it; for that it stands below both.
#pragma once

#include <windows.h>

namespace WinApi {

// While held, the console window's close event waits in its handler (up to
// the handler's bound, within the about 5 s the system grants it) before it
// ends the process. The log-off and shut-down events reach only services:
// an interactive program gets none, so no hold can cover them.
// Nested holds count.
void holdConsoleCloseEvents();
void releaseConsoleCloseEvents();
// For the handler: returns once no hold is left, or after `timeoutMs`.
void waitForConsoleCloseRelease(DWORD timeoutMs);

}   // namespace WinApi
