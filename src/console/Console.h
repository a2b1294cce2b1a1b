// The text console: a colour text screen of 80 x 25 cells, the keyboard and
// the three ways the program ends. Every other part of the program draws
// and reads keys only through these operations.
//
// Rows and columns are numbered from 1. Colours are those of the text
// palette (core/Palette.h) on a black background that never changes. Text
// is single bytes of code page 437, each shown as its glyph.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Fault.h"
#include "core/KeyDecoder.h"
#include "core/Palette.h"
#include "core/ScreenFrame.h"
#include "core/ScreenGrid.h"
#include "platform/Terminal.h"

namespace Console {

constexpr int screenRows = 25;
constexpr int screenCols = 80;

// The smallest terminal the program's screens are shown on. While the
// terminal is smaller, the menu and the line input show only a request to
// enlarge it and let no key change what nobody can see.
constexpr int smallestRows = 23;
constexpr int smallestCols = 80;

// What one wait for input brought.
enum class InputEvent {
    KeyPressed,   // a key, in `key`
    EndOfInput,   // the keyboard's input ended (a pipe closed, a terminal hung up)
    Resized,      // the terminal changed its size
    Resumed,      // the program was stopped and continued: the screen may be gone
};

// How a key from a terminal's bytes came, for a loop that must not act on
// text typed right after an Esc that, with it, spelled a sequence: Esc
// then "OSs" decodes as F4, then s. All false for keys from a pipe or from
// a console's key records, which carry no such doubt.
struct KeyArrival {
    bool sequence = false;   // the key came as an escape sequence
    // A sequence that is no key (a mouse report) was dropped right before it.
    bool afterDroppedSequence = false;
    // Its first byte came less than the escape delay after the last byte
    // of the key before it, or of the sequence dropped in between.
    bool soon = false;
};

struct Input {
    InputEvent event = InputEvent::KeyPressed;
    Key key;
    KeyArrival arrival;   // for KeyPressed
};

// How long the rest of an escape sequence may take to arrive before a lone
// Esc counts as the Esc key, and how long after that a late rest is still
// dropped rather than typed. 100 ms covers the jitter of a slow remote link
// and is still too short to be felt as a lag on Esc, which leaves the menu
// or erases the line; the ESCDELAY variable sets another, in milliseconds.
constexpr std::chrono::milliseconds defaultEscapeDelay{100};

// When the bytes of one read arrived.
struct ReadArrival {
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point at{};
};

// The console's one state record, owned by main() for the whole run.
struct Terminal {
    // The system's side; none for a console that only draws into the grid.
    Platform::TerminalDevicePtr device;
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool utf8 = true;                 // the locale shows UTF-8; else ASCII look-alikes
    bool suspendKeyStops = false;     // Ctrl-Z suspends, as the terminal itself would
    bool windowClosesAtEnd = false;   // the window goes with the program: every end asks for a key
    bool screenCannotDraw = false;    // a terminal that cannot place its cursor: no screen can be drawn

    int rows = screenRows;   // the terminal's size, as last read
    int cols = screenCols;

    // Output before the first clear goes straight through: the terminal's
    // contents are unknown, and its own wrapping and scrolling apply.
    bool gridMode = false;
    int straightCol = 1;   // where that output has left the cursor

    // After the first clear the program draws into `drawn`; an update sends
    // only the cells that differ from `shown`: the grid of the last update,
    // or the blank one the clear leaves.
    ScreenGrid drawn;
    ScreenGrid shown;
    bool monochrome = false;   // no colour (NO_COLOR): the screen shows shades
    int cursorRow = 1;
    int cursorCol = 1;
    int lowestRow = 0;   // the lowest row drawn on since the clear
    std::uint8_t colour = Colour::LightGrey;

    OutputPieces out;   // straight output waiting for the next update
    bool cursorShown = true;

    KeyDecoder decoder;
    std::vector<std::uint8_t> pending;   // bytes read but not yet decoded
    std::vector<ReadArrival> arrivals;   // the reads `pending` came in, oldest first
    std::chrono::milliseconds escapeDelay = defaultEscapeDelay;
    std::chrono::steady_clock::time_point settledAt{};        // when idle last settled a sequence
    std::chrono::steady_clock::time_point settledArrival{};   // when the first byte of that sequence came
    std::optional<Input> keyAhead;                            // decoded by inputWaiting(), not yet returned
    // When the last byte of the last key or dropped sequence from a
    // terminal's bytes came, and whether a sequence was dropped after the
    // last key (KeyArrival).
    std::optional<std::chrono::steady_clock::time_point> lastArrival;
    bool droppedSequence = false;
    std::deque<Key> keysRead;   // keys the device delivered whole
    bool inputEnded = false;

    // The plain-text record of the run besides the screen (a redirected
    // standard output while the screen is the terminal): what a run with
    // its output redirected writes, the text printed outside the grid and
    // the last screen as lines.
    bool hasTranscript = false;
    std::string transcript;   // bytes waiting for the next update
    // What the run has done so far, in words that end that line, e.g.
    // "the changes were saved"; kept current by main().
    std::string outcome;
    // One plain line for standard error, written after the terminal is
    // given back on the way out ("korvid: " goes before it); empty for none.
    std::string closingNote;
};

// Sets the console up on the terminal the platform opened (raw keyboard
// when the input is a terminal, the restore on every way out, signals and
// crashes included) and hides the text cursor. Input or output that is not
// a terminal is served too: keys are read from a pipe, and the screen is
// written as plain text lines. With a transcript the screen (a terminal)
// is drawn as usual and the transcript gets the plain text besides. When
// an output fails, the run ends with status 255 and one line on the
// standard error.
Terminal open(Platform::OpenedTerminal opened);

// Blanks the screen and starts drawing into the grid, which covers the
// terminal as far as 25 rows and 80 columns, whatever size it reports. The
// size is the one last read: a frame decides whether it fits and draws with
// one reading.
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

// The request to enlarge the terminal, cut to `cols` columns.
std::string tooSmallLine(int cols);
// Blanks the screen and shows tooSmallLine at the top left, in the grid
// after the first clear, straight through before it.
void showTooSmall(Terminal& term);

// Sends what was drawn since the last update, in one write. The loops that
// draw call it themselves, only when no input is waiting, so that keys
// already queued (type-ahead, a paste, a pipe) are all applied first and
// cost one frame.
void present(Terminal& term);
// Reads the terminal's size again. The key wait does so on a resize and on
// a resume.
void refreshSize(Terminal& term);

// Returns at once: a key, or Keys::none when none is waiting. `now` is the
// time the bytes read meanwhile arrived at and that the escape delay is
// measured against.
Key pollKey(Terminal& term, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// True when waitInput() would return at once with a key or the end of
// input: a key decodes from the bytes read or readable without waiting
// (which it reads), or the input has ended. A lone Esc whose delay has not
// passed by `now` is no key yet.
bool inputWaiting(Terminal& term,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// After a lone Esc that ends the run, with the last screen sent: waits
// until a twentieth of the escape delay past the delay, counted from the
// Esc's arrival, for the rest of a sequence that a slow link split from it,
// then drops whatever was typed, so that rest never reaches the shell.
// Nothing to do after any other key; false then.
bool dropEscapeTail(Terminal& term);
// Waits without using the processor until a key or another event comes.
// Presents nothing: the caller presents its frame before waiting.
Input waitInput(Terminal& term);

// Prints the prompt and reads one line with editing; returns its value
// (see parseAnswer). Ctrl-C is the break stop; end of input ends the line.
// While the terminal is smaller than the smallest screen it shows only the
// request to enlarge it, and keys change nothing (Ctrl-C still breaks).
// When the screen comes back, after that or after a suspend, it is drawn
// from the top: the lines `above` (those printed before the prompt), the
// prompt and the line as typed so far.
std::string inputLine(Terminal& term, std::string_view prompt, std::span<const std::string_view> above = {});

// True for the key that suspends the program from the keyboard (Ctrl-Z):
// raw mode has taken it from the terminal, which would have sent SIGTSTP.
bool isSuspendKey(const Terminal& term, const Key& key);
// Stops the program as SIGTSTP from outside does: the terminal restored
// while stopped. Returns once continued; the next key wait reports Resumed.
void suspend(Terminal& term);

// The line standard error gets ("korvid: " goes before it) should a stop
// from outside end the run from now on: what the run has done, such as a
// save that went through before the stop took effect.
void setStopNote(Terminal& term, std::string_view note);

[[noreturn]] void normalEnd(Terminal& term);
// Ends before anything was drawn, with the closing note and the status:
// for a run that cannot go on where it was started (a terminal that
// cannot draw the menu). Nothing reaches the screen.
[[noreturn]] void refusedStart(Terminal& term, int status);
// The fatal report; the fault's reason, when it has one, follows as the
// closing note on standard error.
[[noreturn]] void fatalStop(Terminal& term, const Fault& fault);
[[noreturn]] void breakStop(Terminal& term);

}   // namespace Console
