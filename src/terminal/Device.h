// The terminal device: all that the console needs of the system's terminal
// (or console window) and of the process's standard streams. One
// implementation per platform, chosen by the build: src/terminal/posix/
// for every POSIX system, src/terminal/windows/ for the Windows console.
// The portable console (src/terminal/console/) draws and reads through it,
// and main() and the command line use its standard streams before any
// terminal opens; it knows frames and keys, never menus or files.
//
// What crosses the seam is plain data:
//   out  one frame (terminal/pure/ScreenFrame.h): the straight output as typed
//        pieces (text in code page 437, line ends, moves, erasures, the
//        bell, the cursor shown or hidden, colours), and after the first
//        clear the grid the screen shows and the grid wanted. A platform
//        that speaks VT encodes it (terminal/pure/VtOutput.h); one that draws cells
//        carries the pieces out as calls and writes the changed cells;
//   in   the bytes a terminal or a pipe sends (for the key decoder), or
//        keys already whole (a console that reports key records), the end
//        of input, and the resize and resume events.
//
// Every platform must:
//   - never let a stop, a signal, a crash or a closed window leave the
//     keyboard or the screen in the program's modes (the emergency
//     restore below);
//   - make a wait for input wake up for a resize or a resume as well as
//     for input, and never spin (on POSIX: select() over the keyboard and
//     a wake pipe, since poll() fails on terminal devices on some systems);
//   - report the end of input once it comes, and from then on every time
//     it is asked, without waiting for more than a wake or the timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pure/KeyDecoder.h"
#include "terminal/pure/ScreenFrame.h"

namespace Console {

// The platform's own state of the open terminal: descriptors, saved modes
// and what a signal handler reaches on POSIX; console handles, saved modes
// and the reader thread of a piped input on Windows. Each platform defines
// it in its implementation file; the console holds it only by pointer.
struct Device;

// Gives the terminal back as it was found, as restoreModes() does, and
// frees the device. Never fails.
struct DeviceDeleter {
    void operator()(Device* device) const;
};
using DevicePtr = std::unique_ptr<Device, DeviceDeleter>;

// What the console learns of its devices as they open; fixed for the run.
struct DeviceFacts {
    bool inputIsTerminal = false;   // keys come from a person at a terminal, not a pipe or file
    // The screen is a terminal: frames are drawn with the escape sequences.
    // Otherwise it is a file or pipe and gets the screens as plain text.
    bool outputIsTerminal = false;
    // A redirected standard output takes the plain text of the run besides
    // the screen (writeText with TextStream::Transcript).
    bool hasTranscript = false;
    bool utf8 = true;   // the screen shows UTF-8 glyphs; else ASCII look-alikes
    // The suspend key (Ctrl-Z) would have stopped the program at this
    // terminal: the console then suspends (suspendProcess) when it comes.
    // Always false where the system has no job control.
    bool suspendKeyStops = false;
    // The console window was opened for this run alone (a double-click) and
    // closes as soon as it ends: the normal end then asks for a key too, so
    // the last screen can be read. Always false on a terminal that outlives
    // the program.
    bool windowClosesAtEnd = false;
    // The environment asks for no colour (NO_COLOR set and not empty): the
    // screen then shows shades, dark grey as reverse video.
    bool monochrome = false;
    // The screen is a terminal that says it cannot place its cursor
    // (TERM=dumb on POSIX): no screen of the program can be drawn there.
    // Always false for a console window.
    bool screenCannotDraw = false;
};

struct OpenedDevice {
    DevicePtr device;   // empty only when nothing could be opened
    DeviceFacts facts;
};

// Makes the standard streams safe before the program opens any file: a
// standard stream closed at start-up is opened on the null device, so
// that no file opened later takes its place. Nothing where the system
// cannot have closed ones.
void guardStandardStreams();

// The controlling terminal choice, and taking the terminal over. The
// keyboard and the screen are the standard input and output, except when
// the keys come from a terminal and the output goes elsewhere (a log, a
// pipe): then the screens are drawn on the controlling terminal (the
// process's console window), where the person typing sees them, and the
// standard output becomes the transcript. Without a controlling terminal
// the run is a scripted one on standard input and output; the standard
// error takes the closing lines in every case. Then: the keyboard in raw
// mode when it is a terminal (each key as it is pressed, no echo, Ctrl-C,
// Ctrl-Z and the flow-control keys as plain keys, all eight bits), output
// processing off (a LF is only a move down), the emergency restore set up
// for every way out (signals, crashes, a closed window), the resize and
// resume events armed. The cursor is left as it is: the console hides it
// with its first frame.
OpenedDevice openStandardTerminal();

// --- output -------------------------------------------------------------------

// Shows the frame on the screen, whole: loops over interruptions, short
// writes and a screen that is not ready, in one system write where the
// bytes fit one. A file or pipe takes the straight output's text and line
// ends alone. False when the screen is gone; `error` then holds the
// system's words for why ("Input/output error").
// The frame is what the console drew since the last one, the straight
// output first, then the grid brought from `shown` to `wanted`.
bool writeFrame(Device& device, const Console::ScreenFrame& frame, std::string& error);

enum class TextStream {
    Transcript,   // the redirected standard output beside the screen
    Errors,       // the standard error: the closing lines
};

// Writes plain text (already in the output's encoding) to the stream,
// whole. False with the reason in `error` when it fails; true and nothing
// written for a stream the run does not have.
bool writeText(Device& device, TextStream stream, std::string_view bytes, std::string& error);

// The size of the terminal's visible area in rows and columns; 0 x 0 when
// the system cannot tell (the console then assumes 25 x 80).
struct TerminalSize {
    int rows = 0;
    int cols = 0;
};
TerminalSize terminalSize(Device& device);

// --- input --------------------------------------------------------------------

// What one read brought. Empty with `ended` false: the timeout passed, or
// a wake came (ask takeEvents()).
struct InputRead {
    std::vector<std::uint8_t> bytes;   // for the key decoder: a terminal's or a pipe's bytes
    std::vector<Console::Key> keys;    // keys already whole: a console's key records, Ctrl-C events
    bool ended = false;                // no more input will come (a closed pipe, a hung-up terminal)
};

// Waits until input is readable, the input ends, a resize or resume event
// wakes it, or timeoutMs passes (0: no wait; negative: no limit), then
// returns what is there without waiting further. A wait never uses the
// processor while nothing comes. After the end it waits only for a wake or
// the timeout, and reports the end again.
InputRead readInput(Device& device, int timeoutMs);

// Drops keys typed ahead: what the keyboard has queued and not yet read.
// For the last question of a stop, which must be answered by a key pressed
// after it shows.
void discardTypeAhead(Device& device);

// Events noted since the last call (by signal handlers on POSIX, by the
// console's window-size records on Windows), taken: each is reported once.
struct TerminalEvents {
    bool resized = false;   // the terminal changed its size
    bool resumed = false;   // the program was stopped and continued: the screen may be gone
};
TerminalEvents takeEvents(Device& device);

// --- modes and ways out ------------------------------------------------------

// Stops the program as the suspend key at a normal terminal would: the
// terminal given back while stopped, raw mode and the hidden cursor taken
// again when continued, and a resume event noted. Returns once continued.
// Only called where DeviceFacts::suspendKeyStops holds.
void suspendProcess(Device& device);

// Bounds every later wait for the output, for the ends of the run: a
// terminal that has stopped reading (a frozen emulator, a stalled link)
// must not keep the program from ending. From then on a write to the
// screen, the transcript or the standard error that takes nothing for
// `limit` fails (its error says how long the output took nothing), every
// write after such a failure tries once without waiting, and the drain of
// restoreModes() waits for `limit` at most before the modes go back.
// A platform whose output never waits for a reader needs do nothing.
void boundOutputWaits(Device& device, std::chrono::milliseconds limit);

// Puts the keyboard's modes back as they were found; with `drain`, only
// once what was written has reached the terminal (within the bound of
// boundOutputWaits(), once set). From then on, no way out
// changes them again. Safe to call more than once. False, with the
// system's words in `error`, when the system refused the modes: the
// keyboard is then left as the program set it, and only the user can put
// it right.
bool restoreModes(Device& device, bool drain, std::string& error);

// The emergency restore: what a sudden way out (a signal, a crash, a
// closed window) carries out to leave the screen as a stop would (the
// cursor below the last output, colours reset, the cursor shown), after
// the modes are put back: a few pieces without colour, at most 64 bytes on
// a terminal. The console keeps it current after every frame. A platform
// that cannot write from where the end comes at least restores the modes
// and shows the cursor. Empty: none.
void setEmergencyTail(Device& device, std::span<const Console::OutputPiece> tail);

// The line (its line end included) that the error output gets when a stop
// from outside ends the run, after the emergency tail: what the run had
// done by then, that a save went through before it. At most 256 bytes.
// Empty: none. A platform whose ends from outside cannot write leaves it.
void setEmergencyNote(Device& device, std::string_view line);

// Writes the emergency tail now, waiting for the screen: for the end after
// a failed output, when the screen itself still works.
void writeEmergencyTail(Device& device);

// --- the standard streams, before any terminal opens -------------------------

// True when the user's locale shows UTF-8 (the glyphs); else the ASCII
// look-alikes are used. Takes the character set from the environment.
bool localeShowsUtf8();

// True when the console window belongs to this run alone and closes as
// soon as it ends (started by a double-click, or by a drop onto the
// program), with the keys coming from it and the standard output shown in
// it: what DeviceFacts::windowClosesAtEnd says of the terminal once it
// opens, known before it does, for an answer of the command line, which
// then opens the terminal for its last question. Always false on a
// terminal that outlives the program.
bool standardWindowClosesAtEnd();

enum class StandardStream { Output, Errors };

// Writes bytes whole to the process's standard output or error, for the
// answers of the command line. False with the reason in `error` on failure.
bool writeStandard(StandardStream stream, std::string_view bytes, std::string& error);

}   // namespace Console
