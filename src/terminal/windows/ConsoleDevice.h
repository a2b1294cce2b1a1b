// The Windows console's own state, shared by the files of the terminal
// seam on Windows and by nothing else: the open device, and what its
// output, its input and its handlers each lend the others.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <windows.h>

#include "terminal/Device.h"
#include "terminal/pure/ConsoleWindowPlace.h"
#include "terminal/pure/Cp437.h"
#include "terminal/pure/Palette.h"
#include "terminal/pure/ScreenFrame.h"

namespace Console {

// What the pipe reader thread hands over. Shared with the thread, which may
// still sit in a read when the program ends.
struct PipeInput {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE ready = nullptr;   // manual-reset: set while bytes or the end wait to be taken
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
    bool ended = false;
};

struct Device {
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
    // The screen's grid the visible window shows: this side wrote it there,
    // and nothing (straight output, a window put elsewhere) came after it.
    // The next grid is written as its changes from this one, a clear in
    // between or not: a clear blanks nothing itself.
    std::optional<Console::ScreenGrid> windowGrid;
    // The buffer cell at the top left of the window that grid was written in.
    std::optional<Console::ConsoleCellPlace> drawnAt;
    // A clear came: the grid after it is written over the whole window,
    // blanks where it does not reach, unless the window shows its cells
    // already (windowGrid).
    bool clearWaiting = false;
    // While the grid holds the line input's rows: the buffer cell of its
    // row 1, column 1, found from the console's cursor where it began.
    // Unset for the whole screen's grid, at the window's top left.
    std::optional<COORD> lineOrigin;
    // A line of text that filled the window's last column: the console
    // has already moved to the next row, where a terminal keeps the wrap
    // pending until the next glyph.
    bool wrappedAtEdge = false;
    std::vector<Console::OutputPiece> tail;   // the emergency tail

    std::shared_ptr<PipeInput> pipe;
    HANDLE wake = nullptr;                   // auto-reset: the control handler queued a key
    Console::ConsoleWindowRect lastWindow;   // at the last look
    bool resized = false;
    bool endReported = false;   // the keys ended, and a read said so
};

// What the control handler, the exception filter and the abort handler
// reach: the one open device, and the keys the handler turns events into.
struct Emergency {
    std::mutex lock;
    Device* device = nullptr;
    std::vector<Console::Key> keys;   // from Ctrl-C and Ctrl-Break events
    std::string note;                 // for the error output when the window's close ends the run
};
Emergency& emergency();

// The handlers of every sudden way out, installed once the device is in
// place: the control handler (Ctrl-C, Ctrl-Break, a closed window), the
// unhandled-exception filter and the abort signal.
void installEmergencyHandlers(Device& device);

// The console's own modes, colours and cursor back; nothing is written.
// From the handlers as well as the normal end.
void restoreConsole(Device& device);

bool isConsole(HANDLE handle);

// The visible window of the screen buffer, and the cursor in it.
struct WindowPlace {
    SMALL_RECT window{0, 0, -1, -1};
    COORD cursor{0, 0};
    COORD buffer{0, 0};
    bool known = false;
};
WindowPlace placeOf(HANDLE screen);
Console::ConsoleWindowRect windowRectOf(const WindowPlace& place);
Console::ConsoleWindowSize windowSizeOf(const WindowPlace& place);

// Nothing is known of what the window shows: the next grid is written whole.
void forgetShown(Device& device);

// Carries out straight output at the console's own cursor; false when the
// console refused it.
bool runStraight(Device& device, std::span<const Console::OutputPiece> pieces);
// The same from the window and cursor a look has just found, kept current
// as the pieces go: moves and erasures need no look of their own, text
// ends in one (the console wraps and scrolls it).
bool runStraightAt(Device& device, std::span<const Console::OutputPiece> pieces, WindowPlace& place);

// Text to a standard stream: UTF-16 to a console, CR LF text to anything
// else. False with the reason in `error`.
bool writePlain(HANDLE handle, std::string_view bytes, std::string& error);

// Starts the thread that reads keys from a pipe or file.
void startPipeReader(Device& device);

// The window now against the last look and the drawn screen: a change of
// size is a resize; a window scrolled away from the drawn screen is
// brought back to it.
void checkWindow(Device& device);
// The same from a look just taken; `place` follows the window brought back.
void checkWindowAt(Device& device, WindowPlace& place);

}   // namespace Console
