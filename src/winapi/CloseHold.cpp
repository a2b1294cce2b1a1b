#include "winapi/CloseHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace WinApi {

namespace {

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

}   // namespace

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

}   // namespace WinApi
