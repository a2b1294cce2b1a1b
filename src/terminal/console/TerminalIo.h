// The console's own plumbing, shared by its files and by nothing else:
// sending what was drawn, the emergency tail, and reading the keyboard.
#pragma once

#include <string>

#include "terminal/Console.h"

namespace Console {

// The frame waiting to be sent: the straight output in term.out, then, in
// the grid on a terminal, the grid term.drawn from term.shown.
Console::ScreenFrame pendingFrame(const Terminal& term);

// Sends the frame waiting and term.transcript. When an output fails the run
// ends at once: the keyboard restored, and the Ending that names the output
// and the error thrown to main().
void flushOutput(Terminal& term);

// Adds code page text, or a line end, to the transcript as a run with its
// output redirected prints it; nothing when the run keeps no transcript.
void transcribe(Terminal& term, std::string_view text);
void transcribeLineEnd(Terminal& term);

// Giving the terminal back, in two steps: the terminal's own colours and
// the cursor shown, sent at once (a failed output ends the run as
// flushOutput says); then the keyboard's modes. Safe to call more than
// once. False, with the system's words in modesError, when the system
// refused the keyboard's modes.
void sendTerminalDefaults(Terminal& term);
bool restoreKeyboardModes(Terminal& term, std::string& modesError);

// What a sudden way out writes to leave the screen as a stop would: the
// cursor below the last output, colours reset, cursor shown. Kept current
// by the console after every update.
void setEmergencyTail(Terminal& term, std::span<const OutputPiece> tail);
// The move to column 1 of the row below the lowest row drawn on.
OutputPieces moveBelowGrid(const Terminal& term);
// Brings that tail up to date with where the output stands.
void updateEmergencyTail(Terminal& term);

// Blanks the screen and puts the cursor at the top left, leaving the output
// straight through: for the line input, whose rows then start a grid of
// their own wherever the prompt ends.
void eraseStraight(Terminal& term);

// Reads whatever the keyboard has waiting within timeoutMs (-1: until
// something comes) and notes end of input. Wakes up for resizes and resumes
// too. True when bytes or keys came or the input ended.
bool readKeyboard(Terminal& term, int timeoutMs);

// The escape delay an ESCDELAY setting asks for: whole milliseconds from 0
// to 10000. The default for no setting or any other text.
std::chrono::milliseconds escapeDelayFrom(const char* setting);

}   // namespace Console
