// The text console: a colour text screen of 80 x 25 cells, the keyboard and
// the three ways the program ends. Every other part of the program draws
// and reads keys only through these operations.
//
// Rows and columns are numbered from 1. Colours are the numbers of the
// 16-colour text palette (3 cyan, 4 red, 7 light grey, 8 dark grey,
// 14 yellow) on a black background that never changes. Text is single
// bytes of code page 437, each shown as its glyph.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "console/Fault.h"
#include "console/KeyDecoder.h"
#include "console/ScreenGrid.h"

namespace Console {

namespace Colour {
constexpr std::uint8_t Cyan = 3;
constexpr std::uint8_t Red = 4;
constexpr std::uint8_t LightGrey = 7;
constexpr std::uint8_t DarkGrey = 8;
constexpr std::uint8_t Yellow = 14;
}  // namespace Colour

constexpr int screenRows = 25;
constexpr int screenCols = 80;

// What one wait for input brought.
enum class InputEvent {
    KeyPressed,   // a key, in `key`
    EndOfInput,   // the keyboard's input ended (a pipe closed, a terminal hung up)
    Resized,      // the terminal changed its size
    Resumed,      // the program was stopped and continued: the screen may be gone
};

struct Input {
    InputEvent event = InputEvent::KeyPressed;
    Key key;
};

// The console's one state record, owned by main() for the whole run.
struct Terminal {
    int inFd = -1;
    int outFd = -1;
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool utf8 = true;              // the locale shows UTF-8; else ASCII look-alikes
    bool rawMode = false;          // the keyboard is in raw mode and must be restored
    termios savedModes{};          // the keyboard's modes at start-up

    int rows = screenRows;         // the terminal's size
    int cols = screenCols;

    // Output before the first clear goes straight through: the terminal's
    // contents are unknown, and its own wrapping and scrolling apply.
    bool gridMode = false;
    int straightCol = 1;           // where that output has left the cursor

    // After the first clear the program draws into `drawn`; an update sends
    // only the cells that differ from what the terminal shows.
    ScreenGrid drawn;
    TerminalView view;             // the terminal's pen is tracked here in both modes
    int cursorRow = 1;
    int cursorCol = 1;
    int lowestRow = 0;             // the lowest row drawn on since the clear
    std::uint8_t colour = Colour::LightGrey;

    std::string out;               // bytes waiting for the next update
    bool cursorShown = true;

    KeyDecoder decoder;
    std::vector<std::uint8_t> pending;   // bytes read but not yet decoded
    std::chrono::steady_clock::time_point lastByte{};
    bool inputEnded = false;

    // One plain line for standard error, written after the terminal is
    // given back on the way out ("korvid: " goes before it); empty for none.
    std::string closingNote;
};

// Sets the console up on the given file descriptors: raw keyboard when the
// input is a terminal, the hidden text cursor, and the restore on every way
// out, signals and crashes included. Input or output that is not a terminal
// is served too: keys are read from a pipe, and the screen is written as
// plain text lines.
Terminal open(int inFd, int outFd);

void clear(Terminal& term);
void setColour(Terminal& term, std::uint8_t colour);
// Moves the cursor; outside rows 1 to 25 and columns 1 to 80, or outside
// the terminal, the fatal stop with error 5.
void locate(Terminal& term, int row, int col);
void print(Terminal& term, std::string_view text);
void printLine(Terminal& term, std::string_view text);

// True when the terminal has at least that many rows and columns.
bool screenFits(const Terminal& term, int rows, int cols);
// The fatal stop with error 5 unless the screen fits.
void requireScreen(Terminal& term, int rows, int cols, FaultSite site);

// Sends what was drawn since the last update, in one write.
void present(Terminal& term);
// Reads the terminal's size again.
void refreshSize(Terminal& term);

// Returns at once: a key, or an empty key when none is waiting.
Key pollKey(Terminal& term);
// Waits without using the processor until a key or another event comes.
Input waitInput(Terminal& term);

// Prints the prompt and reads one line with editing; returns its value
// (see parseAnswer). Ctrl-C is the break stop; end of input ends the line.
std::string inputLine(Terminal& term, std::string_view prompt);

[[noreturn]] void normalEnd(Terminal& term);
// The fatal report; the fault's reason, when it has one, follows as the
// closing note on standard error.
[[noreturn]] void fatalStop(Terminal& term, const Fault& fault);
[[noreturn]] void breakStop(Terminal& term);

// The line the fatal stop prints, e.g.
// "Error 00070 occurred in module KORVID   at address 0002:0003".
std::string fatalReport(const Fault& fault);

}  // namespace Console
