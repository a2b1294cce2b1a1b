// The terminal on Windows: the classic console API, which every Windows
// console carries out the same (old conhost, Windows Terminal, wine's).
//
// Output: straight text goes through WriteConsoleW, with the console's own
// wrapping and scrolling; the few escape sequences of a frame are carried
// out as console calls (ConsoleOps.h), never sent, since not every console
// renders them; the shadow grid's changed cells are written with
// WriteConsoleOutputW, colours as console attributes. Everything is drawn
// in the visible window, whatever the size of the buffer behind it; a
// window the user scrolls away from a drawn screen is brought back to it
// (ConsoleWindowPlace.h).
//
// Input: key records from ReadConsoleInputW, each a whole key (no escape
// delay); QuickEdit off, so a click starts no selection that would hold
// the output and take the keys; processed input off, so Ctrl-C is a key,
// and the Ctrl-C and Ctrl-Break events a console may still send are turned
// into that key.
// Keys from a pipe or file are read on a thread of their own, since such a
// handle cannot be waited on.
//
// Every way out puts the console's input and output modes, its colours and
// its cursor back: the normal end and the stops through restoreModes(), a
// closed window in the control handler, a crash in the unhandled-exception
// filter and an abort in its signal handler. Log-off and shut-down send
// their events only to services: an interactive program is ended without
// one, and its console goes with it.
#include "platform/Terminal.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <windows.h>

#include "core/ConsoleKeyRecords.h"
#include "core/ConsoleOutputRuns.h"
#include "core/ConsoleWindowPlace.h"
#include "core/Palette.h"
#include "platform/windows/ConsoleOps.h"
#include "platform/windows/SystemError.h"

namespace Platform {

namespace {

// What the pipe reader thread hands over. Shared with the thread, which may
// still sit in a read when the program ends.
struct PipeInput {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE ready = nullptr;   // manual-reset: set while bytes or the end wait to be taken
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
    bool ended = false;
};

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

// The size of a window-size check's slice: a console that changes its
// window without changing its buffer sends no event, so a long wait looks
// at the window this often.
constexpr DWORD sizeCheckMs = 250;

}   // namespace

struct TerminalDevice {
    HANDLE keyboard = INVALID_HANDLE_VALUE;
    HANDLE screen = INVALID_HANDLE_VALUE;
    HANDLE transcript = INVALID_HANDLE_VALUE;   // the redirected standard output beside the screen
    HANDLE errors = INVALID_HANDLE_VALUE;
    bool keyboardIsConsole = false;
    bool screenIsConsole = false;
    bool ownScreen = false;   // CONOUT$, opened here
    // The glyphs the console draws one cell wide, by its output code page.
    Console::GlyphSet glyphs = Console::GlyphSet::Glyphs;
    bool monochrome = false;   // NO_COLOR: no colour at all, dark grey in reverse

    DWORD savedInputMode = 0;
    DWORD savedOutputMode = 0;
    bool inputModeSaved = false;
    bool outputModeSaved = false;
    CONSOLE_CURSOR_INFO savedCursor{25, TRUE};
    bool cursorSaved = false;
    WORD savedAttributes = Colour::LightGrey;   // on black
    bool restored = false;

    WORD pen = Colour::LightGrey;   // the attribute of what is written next
    bool cursorShown = true;
    // What the visible window shows, as far as this side wrote it: the last
    // grid written; empty when not known (straight output came after it).
    Console::ScreenGrid shown;
    // The buffer cell at the top left of the window `shown` was written in.
    std::optional<Console::ConsoleCellPlace> drawnAt;
    // A line of text that filled the window's last column: the console
    // has already moved to the next row, where a terminal keeps the wrap
    // pending until the next glyph.
    bool wrappedAtEdge = false;
    // The emergency tail, read back into console calls.
    std::vector<ConsoleOp> tail;

    std::shared_ptr<PipeInput> pipe;
    HANDLE wake = nullptr;                   // auto-reset: the control handler queued a key
    Console::ConsoleWindowRect lastWindow;   // at the last look
    bool resized = false;
    bool endReported = false;   // the keys ended, and a read said so
};

namespace {

// What the control handler, the exception filter and the abort handler
// reach: the one open device, and the keys the handler turns events into.
struct Emergency {
    std::mutex lock;
    TerminalDevice* device = nullptr;
    std::vector<Console::Key> keys;   // from Ctrl-C and Ctrl-Break events
};

Emergency& emergency()
{
    static Emergency shared;
    return shared;
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode);
}

struct WindowPlace {
    SMALL_RECT window{0, 0, -1, -1};
    COORD cursor{0, 0};
    COORD buffer{0, 0};
    bool known = false;
};

WindowPlace placeOf(HANDLE screen)
{
    WindowPlace place;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return place;
    place.window = info.srWindow;
    place.cursor = info.dwCursorPosition;
    place.buffer = info.dwSize;
    place.known = true;
    return place;
}

Console::ConsoleWindowRect windowRectOf(const WindowPlace& place)
{
    return {place.window.Left, place.window.Top, place.window.Right, place.window.Bottom};
}

Console::ConsoleWindowSize windowSizeOf(const WindowPlace& place)
{
    return Console::consoleWindowSize(windowRectOf(place));
}

// Nothing is known of what the window shows: the next grid is written whole.
void forgetShown(TerminalDevice& device)
{
    device.shown = {};
    device.drawnAt.reset();
}

// The cursor at (row, col) of the visible window, counted from 1, kept
// inside the window.
void moveTo(HANDLE screen, const WindowPlace& place, int row, int col)
{
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    row = std::clamp(row, 1, std::max(size.rows, 1));
    col = std::clamp(col, 1, std::max(size.cols, 1));
    SetConsoleCursorPosition(screen, COORD{static_cast<SHORT>(place.window.Left + col - 1),
                                           static_cast<SHORT>(place.window.Top + row - 1)});
}

// Blanks `count` cells from `from` on in the pen's colours.
void blank(TerminalDevice& device, COORD from, DWORD count)
{
    DWORD done = 0;
    FillConsoleOutputCharacterW(device.screen, L' ', count, from, &done);
    FillConsoleOutputAttribute(device.screen, device.pen, count, from, &done);
}

// Blanks the visible window from (row, col) of it to its end.
void eraseWindowFrom(TerminalDevice& device, const WindowPlace& place, int row, int col)
{
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    for (int r = row; r <= size.rows; ++r) {
        const int first = r == row ? col : 1;
        if (first > size.cols)
            continue;
        blank(device,
              COORD{static_cast<SHORT>(place.window.Left + first - 1),
                    static_cast<SHORT>(place.window.Top + r - 1)},
              static_cast<DWORD>(size.cols - first + 1));
    }
}

void setCursorShown(TerminalDevice& device, bool shown)
{
    CONSOLE_CURSOR_INFO info = device.savedCursor;
    info.bVisible = shown ? TRUE : FALSE;
    if (info.dwSize < 1 || info.dwSize > 100)
        info.dwSize = 25;
    SetConsoleCursorInfo(device.screen, &info);
    device.cursorShown = shown;
}

bool writeConsoleText(HANDLE screen, std::u16string_view text)
{
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
        if (!WriteConsoleW(screen, reinterpret_cast<const wchar_t*>(text.data()), chunk, &written, nullptr) ||
            written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

// Straight text at the cursor. A line that fills the window's last column
// leaves the console's cursor on the next row already, where a terminal
// keeps the wrap pending: the CR LF that follows it is then not written, or
// it would leave an empty row.
bool writeStraight(TerminalDevice& device, std::u16string_view text)
{
    while (!text.empty()) {
        if (device.wrappedAtEdge && text.substr(0, 2) == u"\r\n") {
            text.remove_prefix(2);
            device.wrappedAtEdge = false;
            continue;
        }
        device.wrappedAtEdge = false;
        // Up to the next control character, or the whole rest.
        std::size_t glyphs = 0;
        while (glyphs < text.size() && text[glyphs] >= 0x20)
            ++glyphs;
        const std::size_t length = glyphs > 0 ? glyphs : 1;
        const WindowPlace before = placeOf(device.screen);
        if (!writeConsoleText(device.screen, text.substr(0, length)))
            return false;
        if (glyphs > 0 && before.known) {
            const int end = before.cursor.X + static_cast<int>(glyphs);
            device.wrappedAtEdge = end % std::max<int>(before.buffer.X, 1) == 0;
        }
        text.remove_prefix(length);
    }
    return true;
}

// Carries out the operations of straight output: text, colours, moves and
// erasures at the console's own cursor.
bool runStraight(TerminalDevice& device, const std::vector<ConsoleOp>& ops)
{
    using Kind = ConsoleOp::Kind;
    for (const ConsoleOp& op : ops) {
        if (op.kind == Kind::Text) {
            if (!writeStraight(device, op.text))
                return false;
            forgetShown(device);
            continue;
        }
        const WindowPlace place = placeOf(device.screen);
        const int row = place.cursor.Y - place.window.Top + 1;
        const int col = place.cursor.X - place.window.Left + 1;
        if (op.kind != Kind::Colour && op.kind != Kind::DefaultColour && op.kind != Kind::ShowCursor)
            device.wrappedAtEdge = false;
        switch (op.kind) {
        case Kind::Colour:
            device.pen = static_cast<WORD>(Console::consoleAttribute(static_cast<std::uint8_t>(op.a)));
            SetConsoleTextAttribute(device.screen, device.pen);
            break;
        case Kind::DefaultColour:
            device.pen = device.savedAttributes;
            SetConsoleTextAttribute(device.screen, device.pen);
            break;
        case Kind::ShowCursor: setCursorShown(device, op.a != 0); break;
        case Kind::MoveTo: moveTo(device.screen, place, op.a > 0 ? op.a : row, op.b > 0 ? op.b : col); break;
        case Kind::MoveBy: moveTo(device.screen, place, row + op.a, col + op.b); break;
        case Kind::NextLine: moveTo(device.screen, place, row + op.a, 1); break;
        case Kind::ReverseIndex: moveTo(device.screen, place, row - 1, col); break;
        case Kind::EraseAll:
            eraseWindowFrom(device, place, 1, 1);
            forgetShown(device);
            break;
        case Kind::EraseBelow:
            eraseWindowFrom(device, place, row, col);
            forgetShown(device);
            break;
        case Kind::Text: break;
        }
    }
    return true;
}

// Writes the cells of `grid` that differ from what the window shows, at
// the window's top left, as far as the window reaches.
bool writeGrid(TerminalDevice& device, const Console::ScreenGrid& grid, const WindowPlace& place)
{
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    std::vector<CHAR_INFO> cells;
    for (const Console::ConsoleRun& run :
         Console::consoleOutputRuns(device.shown, grid, device.glyphs, device.monochrome)) {
        if (run.row >= size.rows || run.firstCol >= size.cols)
            continue;
        const int count = std::min<int>(static_cast<int>(run.cells.size()), size.cols - run.firstCol);
        cells.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            cells[static_cast<std::size_t>(i)].Char.UnicodeChar =
                static_cast<wchar_t>(run.cells[static_cast<std::size_t>(i)].glyph);
            cells[static_cast<std::size_t>(i)].Attributes = run.cells[static_cast<std::size_t>(i)].attribute;
        }
        SMALL_RECT area{static_cast<SHORT>(place.window.Left + run.firstCol),
                        static_cast<SHORT>(place.window.Top + run.row),
                        static_cast<SHORT>(place.window.Left + run.firstCol + count - 1),
                        static_cast<SHORT>(place.window.Top + run.row)};
        if (!WriteConsoleOutputW(device.screen, cells.data(), COORD{static_cast<SHORT>(count), 1},
                                 COORD{0, 0}, &area))
            return false;
    }
    device.shown = grid;
    device.drawnAt = Console::ConsoleCellPlace{place.window.Left, place.window.Top};
    return true;
}

// The bytes that bring a terminal to the grid: their cells are written
// apart, and only what they leave of the pen, the cursor's visibility and
// its place is carried out here.
void followGridUpdate(TerminalDevice& device, const std::vector<ConsoleOp>& ops,
                      const Console::ScreenGrid& grid, const WindowPlace& place)
{
    using Kind = ConsoleOp::Kind;
    for (const ConsoleOp& op : ops) {
        if (op.kind == Kind::Colour || op.kind == Kind::DefaultColour || op.kind == Kind::ShowCursor)
            runStraight(device, {op});
    }
    const CursorPlace from{place.cursor.Y - place.window.Top + 1, place.cursor.X - place.window.Left + 1};
    const CursorPlace to = trackCursor(ops, from, grid.rows, grid.cols);
    // A pending wrap stays on the last column, as a terminal shows it.
    moveTo(device.screen, place, to.row, std::min(to.col, grid.cols));
    device.wrappedAtEdge = false;
}

// Plain text for a file or pipe: every line end as CR LF, as Windows's own
// programs write text.
std::string withCrLf(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            text += '\r';
        text += bytes[i];
    }
    return text;
}

bool writeFileWhole(HANDLE handle, std::string_view bytes, std::string& error)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            error = windowsErrorText(GetLastError());
            return false;
        }
        if (written == 0) {
            error = windowsErrorText(ERROR_HANDLE_DISK_FULL);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Text to a standard stream: UTF-16 to a console, which then shows every
// glyph whatever its code page; CR LF text to anything else.
bool writePlain(HANDLE handle, std::string_view bytes, std::string& error)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = windowsErrorText(ERROR_INVALID_HANDLE);
        return false;
    }
    if (isConsole(handle)) {
        const std::wstring wide = wideFromUtf8(withCrLf(bytes));
        if (!writeConsoleText(
                handle, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()))) {
            error = windowsErrorText(GetLastError());
            return false;
        }
        return true;
    }
    return writeFileWhole(handle, withCrLf(bytes), error);
}

// The console's own modes, colours and cursor back; nothing is written.
// From the control handler and the crash paths as well as the normal end.
void restoreConsole(TerminalDevice& device)
{
    if (device.inputModeSaved)
        SetConsoleMode(device.keyboard, Console::restoredInputMode(device.savedInputMode));
    if (device.outputModeSaved)
        SetConsoleMode(device.screen, device.savedOutputMode);
    if (device.screenIsConsole) {
        SetConsoleTextAttribute(device.screen, device.savedAttributes);
        if (device.cursorSaved)
            SetConsoleCursorInfo(device.screen, &device.savedCursor);
    }
    device.restored = true;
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

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        Emergency& shared = emergency();
        std::lock_guard<std::mutex> guard(shared.lock);
        // At a console keyboard the keys are the program's: both are the
        // break key, as DOS has them; the menu ignores it, the question stops.
        if (shared.device && shared.device->keyboardIsConsole && !shared.device->restored) {
            shared.keys.push_back(Console::Keys::ctrlC);
            SetEvent(shared.device->wake);
            return TRUE;
        }
        // Keys from a pipe: the event ends the run, as an interrupt does
        // on POSIX, with the screen put back first.
        if (shared.device && !shared.device->restored) {
            if (shared.device->screenIsConsole)
                runStraight(*shared.device, shared.device->tail);
            restoreConsole(*shared.device);
        }
        return FALSE;
    }
    // The window closes (the log-off and shut-down events reach only
    // services): a save under way finishes its flush first. The system
    // ends the process about 5 s after the close event (Windows 10 and
    // 11), so the wait stops at 3 s, leaving time to put the console back
    // with nothing new written; then the default handler ends the process.
    waitForConsoleCloseRelease(3000);
    restoreInEmergency(false, true);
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

// The console's own line ends, wrapping and scrolling for straight text;
// no VT processing, since the program sends no sequence to the console.
DWORD plainOutputMode(DWORD saved)
{
    DWORD mode = saved | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    mode &= ~DWORD{0x0004};   // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return mode;
}

void startPipeReader(TerminalDevice& device)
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

std::vector<Console::Key> takeHandlerKeys()
{
    Emergency& shared = emergency();
    std::lock_guard<std::mutex> guard(shared.lock);
    std::vector<Console::Key> keys;
    keys.swap(shared.keys);
    return keys;
}

// The window now against the last look and the drawn screen: a change of
// size is a resize; a window scrolled away from the drawn screen, which the
// console reports to no one, is brought back to it. Kept there rather than
// drawn again where the user scrolled to: a redraw there would write over
// the buffer's earlier text the user scrolled to read, and leave a stale
// copy of the screen behind. Called at each slice of a key wait and before
// each frame, so a scroll is mended within one slice.
void checkWindow(TerminalDevice& device)
{
    if (!device.screenIsConsole)
        return;
    const WindowPlace place = placeOf(device.screen);
    if (!place.known)
        return;
    const Console::ConsoleWindowRect now = windowRectOf(place);
    const Console::WindowDecision decision =
        Console::decideWindowMove(device.lastWindow, now, {place.buffer.Y, place.buffer.X}, device.drawnAt);
    device.lastWindow = now;
    switch (decision.move) {
    case Console::WindowMove::Stays: break;
    case Console::WindowMove::BringBack: {
        const SMALL_RECT back{
            static_cast<SHORT>(decision.window.left), static_cast<SHORT>(decision.window.top),
            static_cast<SHORT>(decision.window.right), static_cast<SHORT>(decision.window.bottom)};
        if (SetConsoleWindowInfo(device.screen, TRUE, &back)) {
            device.lastWindow = decision.window;
            break;
        }
        // A console that does not move its window for the program: the
        // screen is drawn again whole where the window stands.
        forgetShown(device);
        device.resized = true;
        break;
    }
    case Console::WindowMove::Resized:
    case Console::WindowMove::Redraw:
        forgetShown(device);
        device.resized = true;
        break;
    }
}

// Takes the records waiting at the console keyboard, without waiting.
bool readConsoleRecords(TerminalDevice& device, InputRead& read)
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
            const INPUT_RECORD& record = records[i];
            if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                // The event gives the buffer's size; the window is what counts.
                checkWindow(device);
                device.resized = true;
                continue;
            }
            if (record.EventType != KEY_EVENT)
                continue;
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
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
        if (got < 64)
            return true;
    }
}

}   // namespace

void TerminalDeviceDeleter::operator()(TerminalDevice* device) const
{
    {
        Emergency& shared = emergency();
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.device == device)
            shared.device = nullptr;
    }
    if (!device->restored)
        restoreConsole(*device);
    if (device->ownScreen)
        CloseHandle(device->screen);
    if (device->wake)
        CloseHandle(device->wake);
    delete device;
}

void guardStandardStreams()
{
    // A Windows handle never takes the place of a closed standard one:
    // nothing to guard.
}

OpenedTerminal openStandardTerminal()
{
    auto device = std::make_unique<TerminalDevice>();
    device->keyboard = GetStdHandle(STD_INPUT_HANDLE);
    device->screen = GetStdHandle(STD_OUTPUT_HANDLE);
    device->errors = GetStdHandle(STD_ERROR_HANDLE);
    device->keyboardIsConsole = isConsole(device->keyboard);
    device->screenIsConsole = isConsole(device->screen);
    // Keys from the console and the output redirected: the screens go to
    // the console window, where the person typing sees them, and standard
    // output gets their plain text.
    if (device->keyboardIsConsole && !device->screenIsConsole) {
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE && isConsole(console)) {
            device->transcript = device->screen;
            device->screen = console;
            device->ownScreen = true;
            device->screenIsConsole = true;
        } else if (console != INVALID_HANDLE_VALUE) {
            CloseHandle(console);
        }
    }
    device->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    OpenedTerminal opened;
    opened.facts.inputIsTerminal = device->keyboardIsConsole;
    opened.facts.outputIsTerminal = device->screenIsConsole;
    opened.facts.hasTranscript = device->transcript != INVALID_HANDLE_VALUE;
    if (device->screenIsConsole)
        device->glyphs = Console::consoleGlyphSet(GetConsoleOutputCP());
    opened.facts.utf8 = device->glyphs == Console::GlyphSet::Glyphs;
    // NO_COLOR set and not empty asks for no colour, as on every terminal.
    const char* noColour = std::getenv("NO_COLOR");
    device->monochrome = noColour != nullptr && noColour[0] != '\0';
    opened.facts.monochrome = device->monochrome;
    // The console adds the CR to a LF itself.
    opened.facts.lineFeedKeepsColumn = false;
    opened.facts.suspendKeyStops = false;
    // A console with no process but this one was made for it: started by a
    // double-click (or from a program without a console), its window closes
    // when the run ends.
    DWORD attached[2] = {};
    opened.facts.windowClosesAtEnd =
        device->keyboardIsConsole && device->screenIsConsole && GetConsoleProcessList(attached, 2) == 1;

    if (device->screenIsConsole) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(device->screen, &info)) {
            device->savedAttributes = info.wAttributes;
            device->pen = info.wAttributes;
        }
        device->cursorSaved = GetConsoleCursorInfo(device->screen, &device->savedCursor) != FALSE;
        device->lastWindow = windowRectOf(placeOf(device->screen));
    }
    // Everything the handlers reach is in place before they are installed.
    {
        Emergency& shared = emergency();
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.device = device.get();
        shared.keys.clear();
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);

    if (device->keyboardIsConsole && GetConsoleMode(device->keyboard, &device->savedInputMode)) {
        device->inputModeSaved = true;
        SetConsoleMode(device->keyboard, Console::runInputMode(device->savedInputMode));
    }
    if (device->screenIsConsole && GetConsoleMode(device->screen, &device->savedOutputMode)) {
        device->outputModeSaved = true;
        SetConsoleMode(device->screen, plainOutputMode(device->savedOutputMode));
    }
    if (!device->keyboardIsConsole)
        startPipeReader(*device);
    opened.device.reset(device.release());
    return opened;
}

bool writeFrame(TerminalDevice& device, const Frame& frame, std::string& error)
{
    if (!device.screenIsConsole)
        return writePlain(device.screen, frame.bytes, error);
    // The window where the screen was drawn, before anything is written in it.
    checkWindow(device);
    const std::size_t split =
        frame.grid ? std::min(frame.gridUpdateAt, frame.bytes.size()) : frame.bytes.size();
    if (!runStraight(device, consoleOpsFromVt(frame.bytes.substr(0, split)))) {
        error = windowsErrorText(GetLastError());
        return false;
    }
    if (!frame.grid)
        return true;
    const WindowPlace place = placeOf(device.screen);
    if (!place.known) {
        error = windowsErrorText(GetLastError());
        return false;
    }
    if (!writeGrid(device, *frame.grid, place)) {
        error = windowsErrorText(GetLastError());
        return false;
    }
    followGridUpdate(device, consoleOpsFromVt(frame.bytes.substr(split)), *frame.grid, place);
    return true;
}

bool writeText(TerminalDevice& device, TextStream stream, std::string_view bytes, std::string& error)
{
    const HANDLE handle = stream == TextStream::Transcript ? device.transcript : device.errors;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    return writePlain(handle, bytes, error);
}

TerminalSize terminalSize(TerminalDevice& device)
{
    if (!device.screenIsConsole)
        return {};
    const WindowPlace place = placeOf(device.screen);
    if (!place.known)
        return {};
    const Console::ConsoleWindowSize size = windowSizeOf(place);
    device.lastWindow = windowRectOf(place);
    return {size.rows, size.cols};
}

InputRead readInput(TerminalDevice& device, int timeoutMs)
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
        DWORD slice = sizeCheckMs;
        if (timeoutMs >= 0) {
            const ULONGLONG passed = GetTickCount64() - start;
            const ULONGLONG left = passed >= static_cast<ULONGLONG>(timeoutMs) ? 0 : timeoutMs - passed;
            slice = static_cast<DWORD>(std::min<ULONGLONG>(left, sizeCheckMs));
        }
        const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, slice);
        read.keys = takeHandlerKeys();
        if (device.keyboardIsConsole) {
            if (woke == WAIT_OBJECT_0 && !readConsoleRecords(device, read))
                read.ended = true;
        } else {
            std::lock_guard<std::mutex> guard(device.pipe->lock);
            read.bytes.swap(device.pipe->bytes);
            read.ended = device.pipe->ended;
            if (!read.ended)
                ResetEvent(device.pipe->ready);
        }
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

void discardTypeAhead(TerminalDevice& device)
{
    if (device.keyboardIsConsole)
        FlushConsoleInputBuffer(device.keyboard);
    takeHandlerKeys();
}

TerminalEvents takeEvents(TerminalDevice& device)
{
    TerminalEvents events;
    checkWindow(device);
    events.resized = device.resized;
    device.resized = false;
    return events;
}

void suspendProcess(TerminalDevice&)
{
    // Windows has no job control: TerminalFacts::suspendKeyStops is false.
}

void boundOutputWaits(TerminalDevice&, std::chrono::milliseconds)
{
    // Every console call is carried out by the console before it returns:
    // there is no output queue left for a reader to drain.
}

bool restoreModes(TerminalDevice& device, bool, std::string& error)
{
    // The console carries out every call before it returns: nothing to drain.
    std::lock_guard<std::mutex> guard(emergency().lock);
    restoreConsole(device);
    // The keyboard's mode is what the user would be left without.
    DWORD mode = 0;
    if (device.inputModeSaved && (!GetConsoleMode(device.keyboard, &mode) || mode != device.savedInputMode)) {
        error = "the console's input mode could not be set";
        return false;
    }
    return true;
}

void setEmergencyTail(TerminalDevice& device, std::string_view bytes)
{
    std::vector<ConsoleOp> tail = consoleOpsFromVt(bytes.substr(0, 64));
    std::lock_guard<std::mutex> guard(emergency().lock);
    device.tail = std::move(tail);
}

void writeEmergencyTail(TerminalDevice& device)
{
    std::vector<ConsoleOp> tail;
    {
        std::lock_guard<std::mutex> guard(emergency().lock);
        tail = device.tail;
    }
    // A file or pipe took the screens as plain text, which needs no tail.
    if (device.screenIsConsole)
        runStraight(device, tail);
}

bool localeShowsUtf8()
{
    // Consoles get UTF-16, which shows every glyph whatever the code page;
    // files and pipes get UTF-8.
    return true;
}

bool writeStandard(StandardStream stream, std::string_view bytes, std::string& error)
{
    return writePlain(GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                      bytes, error);
}

}   // namespace Platform
