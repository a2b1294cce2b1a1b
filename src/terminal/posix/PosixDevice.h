// The POSIX terminal's own state, shared by the files of the terminal seam
// on POSIX (PosixDevice.cpp, PosixOutput.cpp, PosixSignals.cpp): the
// open device and what the signal handlers reach; and the terminal over
// descriptors the caller chooses, what openStandardTerminal() is made of
// and what the tests open over a pipe.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

#include <termios.h>

#include "terminal/Device.h"
#include "terminal/pure/VtOutput.h"

namespace Console {

struct Device {
    int inFd = -1;
    int outFd = -1;
    int transcriptFd = -1;     // -1: no transcript
    int errFd = -1;            // -1: the closing lines go nowhere
    bool ownsDevice = false;   // inFd and outFd are the controlling terminal, opened here
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool rawMode = false;   // the keyboard is in raw mode and must be restored
    termios savedModes{};   // the keyboard's modes at start-up
    bool inputEnded = false;
    int outputWaitLimitMs = -1;   // -1: writes wait for the output as long as it takes
    bool outputStalled = false;   // a write found the output taking nothing for that long
    // What the screen shows as far as the bytes sent tell: the frame
    // encoder's view, its pen and cursor, for the whole run.
    Console::VtScreen screen;
};

// What a signal handler must reach, prepared before any handler is
// installed. The handlers use only async-signal-safe calls on it.
struct SignalShared {
    int keyboardFd = -1;
    int screenFd = -1;
    termios savedModes{};
    termios rawModes{};
    volatile sig_atomic_t rawActive = 0;
    volatile sig_atomic_t cursorHidden = 0;
    // Two copies of the tail, so a handler never reads one being written.
    char tail[2][64]{};
    volatile sig_atomic_t tailLength[2]{};
    volatile sig_atomic_t tailIndex = 0;
    // The line the error output gets when a signal from outside ends the
    // run (what the run had done by then), two copies as for the tail.
    int errorFd = -1;
    char note[2][256]{};
    volatile sig_atomic_t noteLength[2]{};
    volatile sig_atomic_t noteIndex = 0;
    int wakePipe[2] = {-1, -1};
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t resumed = 0;
};
extern SignalShared signalShared;

// The handlers of every signal that stops, continues, resizes or ends the
// program, and the wake pipe they write to; installed once the device and
// what the handlers read are in place.
void installSignalHandlers();
// Takes the bytes the handlers wrote to the wake pipe, for a wait that
// found it readable.
void drainWakePipe();

// Writes all bytes, looping over interruptions and short writes. False with
// errno set when the output is gone.
bool writeAll(int fd, std::string_view bytes);

// Writes the bytes whole to fd, within the bound of the output waits once
// one is set. False with the system's words in `error`; true and nothing
// written for fd -1.
bool writeTo(Device& device, int fd, std::string_view bytes, std::string& error);

// Waits, within the bound of the waits, until the terminal has sent what
// was written to it. False when it has not by then (or the system cannot
// tell): the modes then change at once.
bool drainBounded(Device& device);

// A device over the descriptors that touches nothing: no modes, no signal
// handlers. Its input and output count as terminals when they are ones.
// A test seam: for the tests of the console's reading and drawing, and the
// start of openTerminalOn(). -1: no such stream.
DevicePtr deviceOn(int inFd, int outFd, int transcriptFd = -1, int errFd = -1);

// A device over the descriptors, taken over as openStandardTerminal()
// says: the signal handlers, raw mode when the input is a terminal.
OpenedDevice openTerminalOn(int inFd, int outFd, int transcriptFd, int errFd);

}   // namespace Console
