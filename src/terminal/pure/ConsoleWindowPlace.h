// Where a Windows console's visible window stands in its buffer, and what
// the program does when the user moves it; the input mode it runs the
// keyboard in. Pure: no windows.h, so both are tested on every platform.
//
// A console buffer is often much taller than its window (9001 rows on a
// Windows 10 console), and the mouse wheel or the scroll bar moves the
// window over it without telling the program. The cells the program writes
// are diffed against what it drew, so they are only right at the place it
// drew them: the window is brought back there.
#pragma once

#include <cstdint>
#include <optional>

#include "terminal/pure/ConsoleKeyRecords.h"

namespace Console {

// A cell of the console's buffer, counted from 0.
struct ConsoleCellPlace {
    int col = 0;
    int row = 0;
};

enum class WindowMove {
    Stays,       // nothing to do
    Resized,     // a new size: everything is drawn again in the new window
    BringBack,   // moved, not resized: the window goes back to `window`
    Redraw,      // moved, and cannot go back: drawn again whole where it is
};

struct WindowDecision {
    WindowMove move = WindowMove::Stays;
    ConsoleWindowRect window;   // for BringBack: the window to set, in buffer cells
};

// What to do about the window, from the window at the last look (`before`),
// the window now, the buffer's size in cells, and the top left of the
// window the shown screen was drawn in (nothing when no screen is kept
// there, as while straight text follows the console's cursor).
//
// A change of size is a resize, whatever else moved. A window of the same
// size whose top left is not the drawn one is brought back to it, which
// keeps the buffer as the user left it and the screen in one place; when
// the window of that size at the drawn place no longer fits in the buffer,
// the screen is drawn again whole in the window where it stands.
WindowDecision decideWindowMove(const ConsoleWindowRect& before, const ConsoleWindowRect& now,
                                ConsoleWindowSize buffer, const std::optional<ConsoleCellPlace>& drawnAt);

// The console input mode's bits, with the values the console gives them.
namespace InputMode {
constexpr std::uint32_t Processed = 0x0001;
constexpr std::uint32_t Line = 0x0002;
constexpr std::uint32_t Echo = 0x0004;
constexpr std::uint32_t Window = 0x0008;
constexpr std::uint32_t Mouse = 0x0010;
constexpr std::uint32_t Insert = 0x0020;
constexpr std::uint32_t QuickEdit = 0x0040;
constexpr std::uint32_t ExtendedFlags = 0x0080;   // the three bits above and AutoPosition are meant
constexpr std::uint32_t AutoPosition = 0x0100;
constexpr std::uint32_t VirtualTerminal = 0x0200;
}   // namespace InputMode

// The keyboard's mode for the run, from the mode found at start: raw keys
// (no line editing, no echo, Ctrl-C as a key), the window's size changes
// reported, no mouse records, no VT input (key records carry the keys'
// codes as they are), and QuickEdit off, since a click would start a
// selection that holds the program's output and takes its keys.
std::uint32_t runInputMode(std::uint32_t saved);

// The mode that puts the keyboard back as it was found. A console reports
// QuickEdit, insert and auto-position only beside ExtendedFlags, and a mode
// set without ExtendedFlags leaves them as they are: one that did not
// report them is taken to have them as a new console window starts, on,
// and gets them back so. The run's mode is built on the same reading.
std::uint32_t restoredInputMode(std::uint32_t saved);

}   // namespace Console
