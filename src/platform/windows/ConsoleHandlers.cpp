// The console's sudden ways out on Windows, each putting the console's
// input and output modes, its colours and its cursor back: a closed window
// and the Ctrl-C and Ctrl-Break events in the control handler, a crash in
// the unhandled-exception filter, an abort in its signal handler; and the
// hold a save takes on the close event. Log-off and shut-down send their
// events only to services: an interactive program is ended without one,
// and its console goes with it.
#include <chrono>
#include <condition_variable>
#include <csignal>

#include "platform/windows/ConsoleClose.h"
#include "platform/windows/ConsoleDevice.h"

namespace Platform {

namespace {

// How long the close event waits for a save's flush. The system ends the
// process about 5 s after the close event (Windows 10 and 11), so the wait
// stops at 3 s, leaving time to put the console back with nothing new
// written; then the default handler ends the process.
constexpr DWORD closeWaitMs = 3000;

// Reached from the console's control handler, which the system runs on a
// thread of its own.
struct CloseHold {
    std::mutex lock;
    std::condition_variable released;
    int holds = 0;
};

CloseHold& closeHold()
{
    static CloseHold hold;
    return hold;
}

// A sudden end: the screen left as a stop leaves it, then the modes back.
// A crash may come while its own thread holds the lock: then it goes on
// without it, as nothing else runs on that thread.
void restoreInEmergency(bool writeTail, bool mayWait)
{
    Emergency& shared = emergency();
    std::unique_lock<std::mutex> guard(shared.lock, std::defer_lock);
    if (mayWait)
        guard.lock();
    else
        (void)guard.try_lock();
    TerminalDevice* device = shared.device;
    if (!device || device->restored)
        return;
    if (writeTail && device->screenIsConsole)
        runStraight(*device, device->tail);
    restoreConsole(*device);
}

// Ctrl-C or Ctrl-Break. At a console keyboard the keys are the program's:
// both are the break key, as DOS has them; the menu ignores it, the
// question stops. With keys from a pipe the event ends the run, as an
// interrupt does on POSIX, with the screen put back first.
BOOL onBreakEvent()
{
    Emergency& shared = emergency();
    std::lock_guard<std::mutex> guard(shared.lock);
    TerminalDevice* device = shared.device;
    if (!device || device->restored)
        return FALSE;
    if (device->keyboardIsConsole) {
        shared.keys.push_back(Console::Keys::ctrlC);
        SetEvent(device->wake);
        return TRUE;
    }
    if (device->screenIsConsole)
        runStraight(*device, device->tail);
    restoreConsole(*device);
    return FALSE;
}

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return onBreakEvent();
    // The window closes (the log-off and shut-down events reach only
    // services): a save under way finishes its flush first.
    waitForConsoleCloseRelease(closeWaitMs);
    restoreInEmergency(false, true);
    std::string note;
    {
        std::lock_guard<std::mutex> guard(emergency().lock);
        note = emergency().note;
    }
    // The console goes with the window; a file or pipe that takes the
    // error output keeps the line.
    if (!note.empty() && !isConsole(GetStdHandle(STD_ERROR_HANDLE))) {
        std::string ignored;
        writePlain(GetStdHandle(STD_ERROR_HANDLE), note, ignored);
    }
    return FALSE;
}

LONG WINAPI onCrash(EXCEPTION_POINTERS*)
{
    restoreInEmergency(true, false);
    return EXCEPTION_CONTINUE_SEARCH;
}

void onAbort(int)
{
    restoreInEmergency(true, false);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

}   // namespace

Emergency& emergency()
{
    static Emergency shared;
    return shared;
}

void installEmergencyHandlers(TerminalDevice& device)
{
    {
        Emergency& shared = emergency();
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.device = &device;
        shared.keys.clear();
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
}

void holdConsoleCloseEvents()
{
    std::lock_guard<std::mutex> guard(closeHold().lock);
    ++closeHold().holds;
}

void releaseConsoleCloseEvents()
{
    {
        std::lock_guard<std::mutex> guard(closeHold().lock);
        if (closeHold().holds > 0)
            --closeHold().holds;
    }
    closeHold().released.notify_all();
}

void waitForConsoleCloseRelease(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> guard(closeHold().lock);
    closeHold().released.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [] { return closeHold().holds == 0; });
}

}   // namespace Platform
