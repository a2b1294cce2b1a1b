// The text console, the terminal wing's one public header: a colour text
// screen of 80 x 25 cells, the keyboard and the three ways the program
// ends, with the keys, the palette, code page 437 and the printable form
// of outside text that go with them, and the standard streams before any
// terminal opens (terminal/Device.h). Every other part of the program
// draws and reads keys only through these operations.
//
// Rows and columns are numbered from 1. Colours are those of the text
// palette (terminal/pure/Palette.h) on a black background that never
// changes. Text is single bytes of code page 437, each shown as its glyph.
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
#include "core/PrintableText.h"
#include "terminal/Device.h"
#include "terminal/pure/Cp437.h"
#include "terminal/pure/KeyDecoder.h"
#include "terminal/pure/Palette.h"
#include "terminal/pure/ScreenFrame.h"
#include "terminal/pure/ScreenGrid.h"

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

// How long the terminal's size must hold before the screen is drawn again
// for a change of it. A window being dragged changes its size every 10 to
// 20 ms, one display frame, and each change would otherwise cost a whole
// screen that the next one makes stale: over a slow link the screen would
// fall behind the drag. 50 ms is more than twice such a gap, and short
// enough that the redraw after the last change shows as if at once.
constexpr std::chrono::milliseconds resizeQuiet{50};

// When the bytes of one read arrived.
struct ReadArrival {
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point at{};
};

// The console's one state record, owned by main() for the whole run.
struct Terminal {
    // The system's side; none for a console that only draws into the grid.
    Console::DevicePtr device;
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
    // While the line input reads a line before the first clear, its rows
    // are the grid: from the row the prompt is on, wherever the terminal
    // has that row, and the cursor is shown on it.
    bool lineGrid = false;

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
    // A change of size noted and not yet reported: reported once no other
    // change has come for resizeQuiet, at this moment.
    std::optional<std::chrono::steady_clock::time_point> resizeDue;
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
    // The fault of the fatal stop under way: an output that fails during
    // it ends the run with that fault.
    std::optional<Fault> fatalUnderWay;
};

// How the run ended, as the console knows it: every stop throws it to
// main(), which writes the closing lines from it and gives the exit status,
// so that only main() ends the process.
struct Ending {
    enum class Way : std::uint8_t {
        Normal,       // normalEnd
        Refused,      // refusedStart: a run that cannot go on where it was started
        Fatal,        // fatalStop, with `fault`
        Break,        // breakStop: Ctrl-C
        OutputLost,   // an output failed: `lostOutput`, `outputError`
    };
    Way way = Way::Normal;
    std::optional<Fault> fault;   // the fatal stop's, also when an output failed during it
    std::string lostOutput;       // "the terminal", "standard output"
    std::string outputError;      // the system's words for why
    bool modesRestored = true;    // the keyboard's modes went back
    std::string modesError;       // the system's words when they did not
    bool notesWritten = false;    // the closing notes came before the last question
};

// Sets the console up on the terminal the platform opened (raw keyboard
// when the input is a terminal, the restore on every way out, signals and
// crashes included) and hides the text cursor. Input or output that is not
// a terminal is served too: keys are read from a pipe, and the screen is
// written as plain text lines. With a transcript the screen (a terminal)
// is drawn as usual and the transcript gets the plain text besides. When
// an output fails, the run ends with status 255 and one line on the
// standard error.
Terminal open(Console::OpenedDevice opened);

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
// Changes of size that follow each other within resizeQuiet are one
// Resized, reported once the size has held that long, or before a key
// that comes meanwhile, so the key is applied to a screen drawn for the
// size; a resume is reported at once, and stands for a change of size
// still waiting. Either way the size is read just before it is reported.
Input waitInput(Terminal& term);

// Prints the prompt and reads one line with editing; returns its value
// (see parseAnswer), or nothing for Ctrl-C, after which the caller makes
// the break stop; end of input ends the line.
// While the terminal is smaller than the smallest screen it shows only the
// request to enlarge it, and keys change nothing (Ctrl-C still breaks).
// When the screen comes back, after that or after a suspend, it is drawn
// from the top: the lines `above` (those printed before the prompt), the
// prompt and the line as typed so far.
std::optional<std::string> inputLine(Terminal& term, std::string_view prompt,
                                     std::span<const std::string_view> above = {});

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

// The ways the program ends, each throwing its Ending. `closingNotes` are
// the caller's plain lines for standard error after the terminal is given
// back, which main() writes from the Ending: only where the window closes
// with the program do they come before its last question, written by the
// stop (Ending::notesWritten).
[[noreturn]] void normalEnd(Terminal& term, std::string_view closingNotes);
// Ends before anything was drawn: for a run that cannot go on where it was
// started (a terminal that cannot draw the menu). Nothing reaches the screen.
[[noreturn]] void refusedStart(Terminal& term);
// The fatal report; the fault's reason, when it has one, stands for the
// closing notes.
[[noreturn]] void fatalStop(Terminal& term, const Fault& fault, std::string_view closingNotes = {});
[[noreturn]] void breakStop(Terminal& term, std::string_view closingNotes);

// Writes lines to the standard error, as far as it goes, in their
// printable form (core/PrintableText.h).
void writeErrorLines(Terminal& term, std::string_view lines);
// Writes closing notes there, "korvid: " before the first line and a line
// end after the last.
void writeClosingNotes(Terminal& term, std::string_view notes);

}   // namespace Console
