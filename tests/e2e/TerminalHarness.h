// Runs a program in a pseudo-terminal and reads its screen back the way a
// user's terminal would show it, for the end-to-end tests.
//
// A run is one record, TerminalRun, made by startInTerminal() and read and
// driven by the free functions below. Everything the program writes to the
// terminal goes into a libvterm screen of the run's size and, byte for byte,
// into `output`. Nothing is read behind the test's back: output is taken in
// only while one of the wait functions (or pump()) runs, so a screen query
// answers for the moment of the last wait.
//
//     LaunchOptions options;
//     options.argv = {"/bin/sh", "-c", "printf hi"};
//     options.workDir = dir.path;
//     auto run = startInTerminal(options);
//     ASSERT_TRUE(waitForText(*run, "hi"));
//     EXPECT_EQ(waitForExit(*run), 0);
//     EXPECT_EQ(slaveModes(*run), run->modesAtStart);
//
// The destructor reaps the program in every case (SIGTERM, a short wait,
// SIGKILL) and closes everything the run opened.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

struct VTerm;
struct VTermState;
struct VTermScreen;

namespace e2e {

using std::chrono::milliseconds;

// How long a wait gives the program before the test fails. Generous for a
// loaded machine; a passing test never waits this long.
constexpr milliseconds defaultTimeout{5000};

// ---------------------------------------------------------------------------
// Starting a program

enum class Locale {
    Utf8,   // LANG=C.UTF-8
    C,      // LANG=C: a terminal that cannot show UTF-8
};

// Where the program's standard output goes.
enum class OutputTo {
    Terminal,     // the pseudo-terminal, like stdin and stderr
    Pipe,         // a pipe the harness reads into TerminalRun::capturedStdout
    File,         // the file LaunchOptions::stdoutFile (created or truncated)
    ClosedPipe,   // a pipe whose reading end is closed before the program starts
};

struct LaunchOptions {
    // argv[0] is the program's path; it is run as given (no PATH search).
    std::vector<std::string> argv;
    // The program's working directory; empty: the test's own.
    std::filesystem::path workDir;
    int rows = 25;
    int cols = 80;
    // The environment is clean: TERM=xterm-256color, LANG as chosen here,
    // and the test's PATH. Nothing else is inherited.
    Locale locale = Locale::Utf8;
    // More variables, "NAME=value"; one of the names above replaces it.
    std::vector<std::string> extraEnv;
    // Standard input from a pipe the test writes with writeStdin() and
    // closes with closeStdin(), instead of the terminal. Keys sent with
    // sendKeys() still reach the terminal.
    bool stdinFromPipe = false;
    OutputTo stdoutTo = OutputTo::Terminal;
    std::filesystem::path stdoutFile;   // for OutputTo::File
};

// The terminal's modes as the program's side of the pty holds them. Two
// snapshots compare equal when every flag word and control character is
// the same.
struct TerminalModes {
    tcflag_t iflag = 0;
    tcflag_t oflag = 0;
    tcflag_t lflag = 0;
    tcflag_t cflag = 0;
    std::array<cc_t, NCCS> cc{};
    bool operator==(const TerminalModes&) const = default;
};
void PrintTo(const TerminalModes& modes, std::ostream* os);

// One running (or finished) program with its terminal. Not copyable or
// movable: libvterm holds a pointer to it. Read the fields freely; change
// them only through the functions below.
struct TerminalRun {
    pid_t pid = -1;
    int master = -1;         // the terminal's side of the pty
    int slave = -1;          // the program's side, kept open to read its modes
    int stdinWriter = -1;    // with stdinFromPipe, until closeStdin()
    int stdoutReader = -1;   // with OutputTo::Pipe, until the program closes it
    int rows = 25;
    int cols = 80;

    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    VTermScreen* screen = nullptr;

    TerminalModes modesAtStart;             // taken before the program started
    std::string output;                     // every byte the program wrote to the terminal
    std::string capturedStdout;             // with OutputTo::Pipe
    std::vector<std::string> scrolledOff;   // rows pushed off the top, oldest first

    // Terminal properties the program set, as the terminal tracks them.
    bool cursorVisible = true;
    bool cursorWasHidden = false;   // hidden at any moment of the run
    bool cursorBlink = true;
    int cursorShape = 1;   // 1 block, 2 underline, 3 bar
    bool altScreen = false;

    std::optional<int> exitStatus;   // once reaped: see waitForExit()

    TerminalRun() = default;
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;
};

// Starts the program on a fresh pty of the chosen size: the child becomes
// a session leader with the pty as its controlling terminal and gets it as
// stdin, stdout and stderr unless the options redirect them. Every signal
// starts at its default action, whatever the tests inherited. Fails the
// test (and returns a run with pid -1) when the pty cannot be made or the
// program cannot be executed.
std::unique_ptr<TerminalRun> startInTerminal(const LaunchOptions& options);

// ---------------------------------------------------------------------------
// Reading the screen. Rows and columns are 1-based.

// Colour values besides palette indices 0-255.
constexpr int defaultColour = -1;   // the terminal's default (no SGR colour set)
constexpr int rgbColour = -2;       // a direct 24-bit colour

struct Cell {
    char32_t codePoint = U' ';   // an erased cell reads as a blank
    int fg = defaultColour;
    int bg = defaultColour;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    int width = 1;   // 2 for the first half of a wide glyph
};
void PrintTo(const Cell& cell, std::ostream* os);

struct Cursor {
    int row = 1;
    int col = 1;
    bool visible = true;
};

// The row's text as UTF-8, trailing blanks trimmed; erased cells are blanks.
std::string rowText(const TerminalRun& run, int row);
Cell cellAt(const TerminalRun& run, int row, int col);
Cursor cursorOf(const TerminalRun& run);
// Every row, top to bottom, as rowText() gives them: for golden screens.
std::vector<std::string> screenLines(const TerminalRun& run);
// The screen with row numbers and the cursor, for failure messages.
std::string screenDump(const TerminalRun& run);

// ---------------------------------------------------------------------------
// Waiting. Each wait takes in output until its condition holds or the
// deadline passes; a failure's message names what was awaited and dumps
// the screen. Use as ASSERT_TRUE(waitForText(run, "...")).

// Takes in whatever output arrives within `budget` and notes the program's
// exit; returns at the first quiet poll. Waits build on this.
void pump(TerminalRun& run, milliseconds budget);

// Waits until `condition` holds on the run. `what` describes it for the
// failure message. Fails early when the program exits without the
// condition ever holding.
::testing::AssertionResult waitUntil(TerminalRun& run,
                                     const std::function<bool(const TerminalRun&)>& condition,
                                     std::string_view what, milliseconds timeout = defaultTimeout);
// The text appears anywhere on one row of the screen.
::testing::AssertionResult waitForText(TerminalRun& run, std::string_view text,
                                       milliseconds timeout = defaultTimeout);
// rowText(row) equals the text exactly.
::testing::AssertionResult waitForRow(TerminalRun& run, int row, std::string_view text,
                                      milliseconds timeout = defaultTimeout);

// Waits for the program to end and takes in its last output. Returns the
// exit status, or 128 + the signal's number when a signal killed it;
// nothing (and a test failure with the screen) when it is still running
// at the deadline.
std::optional<int> waitForExit(TerminalRun& run, milliseconds timeout = defaultTimeout);
// For a program that pauses and then waits for any key: sends `key` every
// `interval` until the program ends, so a key swallowed by the pause does
// not matter. Returns as waitForExit().
std::optional<int> pressUntilExit(TerminalRun& run, std::string_view key,
                                  milliseconds interval = milliseconds{100},
                                  milliseconds timeout = defaultTimeout);
bool hasExited(const TerminalRun& run);
// As waitForExit(), but nothing is read from the terminal meanwhile: for a
// terminal that has stopped reading. The output stays where it is until a
// later wait takes it in.
std::optional<int> waitForExitUnread(TerminalRun& run, milliseconds timeout = defaultTimeout);

// ---------------------------------------------------------------------------
// Driving the program

// Keys as xterm sends them in its normal cursor-key mode.
namespace Keys {
constexpr std::string_view Up = "\x1b[A";
constexpr std::string_view Down = "\x1b[B";
constexpr std::string_view Right = "\x1b[C";
constexpr std::string_view Left = "\x1b[D";
constexpr std::string_view Enter = "\r";
constexpr std::string_view Esc = "\x1b";
constexpr std::string_view CtrlC = "\x03";
constexpr std::string_view F1 = "\x1bOP";
}   // namespace Keys

// Types the bytes on the terminal's keyboard.
void sendKeys(TerminalRun& run, std::string_view bytes);
// Writes to the program's piped stdin (stdinFromPipe only).
void writeStdin(TerminalRun& run, std::string_view bytes);
void closeStdin(TerminalRun& run);

// Changes the terminal's size; the kernel sends the program SIGWINCH.
void resize(TerminalRun& run, int rows, int cols);
// Changes only the size of the screen the test reads, as a terminal does
// when it is resized and back before the program looks: the pty keeps its
// size and the program is told nothing. Shrinking drops rows from the top.
void resizeScreenOnly(TerminalRun& run, int rows, int cols);
void sendSignal(TerminalRun& run, int signal);

// Hands bytes to the terminal as if the program had written them (they are
// not added to `output`, and the program sees nothing). For a terminal that
// loses what it showed, e.g. one that clears itself on a resize:
// feedTerminal(run, "\x1b[H\x1b[2J").
void feedTerminal(TerminalRun& run, std::string_view bytes);

// The number of bytes typed on the terminal that the program has not read
// yet: 0 once it has taken in every key sent. Keys just typed may still be
// on their way to the program's side and not counted yet.
int unreadInput(const TerminalRun& run);

// A process whose parent is `parent`, from /proc: the program that a shell
// or a tracer run in the pty has started. Nothing when there is none.
std::optional<pid_t> childOf(pid_t parent);

// Types the bytes and waits until the program has read as many bytes more,
// by the kernel's count of what the process read from any file (so only
// while it reads nothing but the keyboard). Unlike unreadInput() == 0 this
// cannot pass while the keys are still on their way.
::testing::AssertionResult typeUntilRead(TerminalRun& run, std::string_view bytes,
                                         milliseconds timeout = defaultTimeout);

// The modes of the program's side of the pty now; compare with
// run.modesAtStart to see that the program put them back.
TerminalModes slaveModes(const TerminalRun& run);

}   // namespace e2e
