// The console's input on Windows: key records from ReadConsoleInputW, each
// a whole key (no escape delay), the Ctrl-C and Ctrl-Break events the
// control handler turns into that key, and keys from a pipe or file, read
// on a thread of their own since such a handle cannot be waited on. A key
// wait looks at the window too, which the console reports to no one when
// the user scrolls it (ConsoleWindowPlace.h).
#include <algorithm>

#include "terminal/pure/ConsoleKeyRecords.h"
#include "terminal/windows/ConsoleDevice.h"

namespace Console {

namespace {

// The size of a window-size check's slice: a console that changes its
// window without changing its buffer sends no event, so a long wait looks
// at the window this often.
constexpr DWORD sizeCheckMs = 250;

DWORD WINAPI readPipe(void* parameter)
{
    std::unique_ptr<std::shared_ptr<PipeInput>> owner(static_cast<std::shared_ptr<PipeInput>*>(parameter));
    const std::shared_ptr<PipeInput> input = *owner;
    std::uint8_t buffer[4096];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(input->handle, buffer, sizeof buffer, &got, nullptr);
        std::lock_guard<std::mutex> guard(input->lock);
        // A broken pipe is its writer gone: the end, as a closed pipe is on POSIX.
        if (!ok || got == 0) {
            input->ended = true;
            SetEvent(input->ready);
            return 0;
        }
        input->bytes.insert(input->bytes.end(), buffer, buffer + got);
        SetEvent(input->ready);
    }
}

std::vector<Console::Key> takeHandlerKeys()
{
    Emergency& shared = emergency();
    std::lock_guard<std::mutex> guard(shared.lock);
    std::vector<Console::Key> keys;
    keys.swap(shared.keys);
    return keys;
}

void addKeysOf(const KEY_EVENT_RECORD& key, InputRead& read)
{
    Console::ConsoleKeyRecord translated;
    translated.keyDown = key.bKeyDown != FALSE;
    translated.repeatCount = key.wRepeatCount;
    translated.virtualKeyCode = key.wVirtualKeyCode;
    translated.virtualScanCode = key.wVirtualScanCode;
    translated.unicodeChar = static_cast<char16_t>(key.uChar.UnicodeChar);
    translated.controlKeyState = key.dwControlKeyState;
    for (Console::Key& k : Console::keysFromConsoleRecord(translated))
        read.keys.push_back(std::move(k));
}

// Takes the records waiting at the console keyboard, without waiting.
bool readConsoleRecords(Device& device, InputRead& read)
{
    for (;;) {
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(device.keyboard, &waiting))
            return false;
        if (waiting == 0)
            return true;
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!ReadConsoleInputW(device.keyboard, records, std::min<DWORD>(waiting, 64), &got))
            return false;
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
                // The event gives the buffer's size; the window is what counts.
                checkWindow(device);
                device.resized = true;
            } else if (records[i].EventType == KEY_EVENT) {
                addKeysOf(records[i].Event.KeyEvent, read);
            }
        }
        if (got < 64)
            return true;
    }
}

// The keys, bytes or end one wake of the wait brought.
void takeWhatCame(Device& device, DWORD woke, InputRead& read)
{
    read.keys = takeHandlerKeys();
    if (device.keyboardIsConsole) {
        if (woke == WAIT_OBJECT_0 && !readConsoleRecords(device, read))
            read.ended = true;
        return;
    }
    std::lock_guard<std::mutex> guard(device.pipe->lock);
    read.bytes.swap(device.pipe->bytes);
    read.ended = device.pipe->ended;
    if (!read.ended)
        ResetEvent(device.pipe->ready);
}

// The wait's next slice: at most sizeCheckMs, and no longer than the
// timeout leaves.
DWORD nextSlice(int timeoutMs, ULONGLONG start)
{
    if (timeoutMs < 0)
        return sizeCheckMs;
    const ULONGLONG passed = GetTickCount64() - start;
    const ULONGLONG left = passed >= static_cast<ULONGLONG>(timeoutMs) ? 0 : timeoutMs - passed;
    return static_cast<DWORD>(std::min<ULONGLONG>(left, sizeCheckMs));
}

}   // namespace

void startPipeReader(Device& device)
{
    device.pipe = std::make_shared<PipeInput>();
    device.pipe->handle = device.keyboard;
    device.pipe->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* handOver = new std::shared_ptr<PipeInput>(device.pipe);
    HANDLE thread = CreateThread(nullptr, 0, readPipe, handOver, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    delete handOver;
    // No thread, no keys: the input has ended.
    device.pipe->ended = true;
    SetEvent(device.pipe->ready);
}

// Kept where it was drawn rather than drawn again where the user scrolled
// to: a redraw there would write over the buffer's earlier text the user
// scrolled to read, and leave a stale copy of the screen behind. Looked at
// in each slice of a key wait that passes with nothing, and at each frame
// before it is written, so a scroll is mended within one slice and never
// drawn over; a key's wake itself takes no look, the frame it brings does.
void checkWindow(Device& device)
{
    if (!device.screenIsConsole)
        return;
    WindowPlace place = placeOf(device.screen);
    checkWindowAt(device, place);
}

void checkWindowAt(Device& device, WindowPlace& place)
{
    if (!device.screenIsConsole || !place.known)
        return;
    const Console::ConsoleWindowRect now = windowRectOf(place);
    const Console::WindowDecision decision =
        Console::decideWindowMove(device.lastWindow, now, {place.buffer.Y, place.buffer.X}, device.drawnAt);
    device.lastWindow = now;
    if (decision.move == Console::WindowMove::Stays)
        return;
    if (decision.move == Console::WindowMove::BringBack) {
        const SMALL_RECT back{
            static_cast<SHORT>(decision.window.left), static_cast<SHORT>(decision.window.top),
            static_cast<SHORT>(decision.window.right), static_cast<SHORT>(decision.window.bottom)};
        if (SetConsoleWindowInfo(device.screen, TRUE, &back)) {
            device.lastWindow = decision.window;
            place.window = back;
            return;
        }
        // A console that does not move its window for the program: the
        // screen is drawn again whole where the window stands.
    }
    forgetShown(device);
    device.resized = true;
}

InputRead readInput(Device& device, int timeoutMs)
{
    InputRead read;
    // After the end only a wake or the timeout ends the wait.
    if (device.endReported) {
        WaitForSingleObject(device.wake, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        read.keys = takeHandlerKeys();
        read.ended = true;
        return read;
    }
    const HANDLE source = device.keyboardIsConsole ? device.keyboard : device.pipe->ready;
    const HANDLE handles[2] = {source, device.wake};
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const DWORD slice = nextSlice(timeoutMs, start);
        const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, slice);
        takeWhatCame(device, woke, read);
        // A scroll or a change of the window alone sends no event.
        if (woke == WAIT_TIMEOUT && slice > 0)
            checkWindow(device);
        device.endReported = read.ended;
        if (!read.keys.empty() || !read.bytes.empty() || read.ended || device.resized ||
            woke == WAIT_OBJECT_0 + 1)
            return read;
        // A record that is no key (a release, focus, the mouse) is no input:
        // the wait goes on, as it does when a slice passes.
        if (timeoutMs >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(timeoutMs))
            return read;
        if (woke == WAIT_FAILED) {
            read.ended = device.endReported = true;
            return read;
        }
    }
}

void discardTypeAhead(Device& device)
{
    if (device.keyboardIsConsole)
        FlushConsoleInputBuffer(device.keyboard);
    takeHandlerKeys();
}

TerminalEvents takeEvents(Device& device)
{
    // The waits' and the frames' looks have noted every change of size.
    TerminalEvents events;
    events.resized = device.resized;
    device.resized = false;
    return events;
}

}   // namespace Console
