// The line input's editing, without a terminal: one record, one operation
// per user action, and the parser of the finished line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/KeyDecoder.h"
#include "core/ScreenFrame.h"

namespace Console {

constexpr std::size_t maxLineLength = 255;

struct LineEditor {
    std::string text;          // code page 437 bytes typed so far
    std::size_t cursor = 0;    // 0 to text.size()
    bool insertMode = false;   // typing overwrites until Ins is pressed
};

// The actions, one per user action. typeByte, moveRight and tabToStop
// return false when the 255-character limit refuses them (the caller beeps);
// backspace, deleteUnder and moveLeft return false when there was nothing
// to delete or nowhere to go, which earns no beep.
bool typeByte(LineEditor& line, char byte);   // overwrite or insert at the cursor
bool backspace(LineEditor& line);             // left of the cursor; at the start, the one under it
bool deleteUnder(LineEditor& line);           // Del
bool moveLeft(LineEditor& line);
bool moveRight(LineEditor& line);   // at the end of the text, adds a blank
void moveHome(LineEditor& line);
void moveEnd(LineEditor& line);
void wordLeft(LineEditor& line);     // Ctrl-Left: start of this or the previous word
void wordRight(LineEditor& line);    // Ctrl-Right: start of the next word
void eraseToEnd(LineEditor& line);   // Ctrl-End
bool tabToStop(
    LineEditor& line);   // blanks to the next multiple of 8, as typed; at the limit, those that fit
void eraseLine(LineEditor& line);      // Esc: the whole line
void toggleInsert(LineEditor& line);   // Ins

enum class LineStatus { Editing, Done, Break };

struct LineFeedResult {
    LineStatus status = LineStatus::Editing;
    bool beep = false;
};

// Applies one key to the line. Enter gives Done, Ctrl-C and Ctrl-Break give
// Break; function keys are ignored; Up, Down and other extended keys beep.
LineFeedResult feedLineKey(LineEditor& line, const Key& key);

struct Answer {
    bool valid = true;   // false: "Redo from start"
    std::string value;
};

// The value of a finished line: leading blanks skipped; a leading double
// quote takes the text up to the next one (blanks kept); otherwise the text
// with trailing blanks removed. A comma outside quotes, or text after a
// closing quote, makes the line invalid.
Answer parseAnswer(std::string_view line);

// Where the line being edited stands on the terminal and what it shows
// there. Positions count characters from the start of the input (position
// 0 in column startCol of the input's first row); the terminal wraps them
// at its width. The line is drawn with relative moves only, as it stands
// wherever the output before it has left it.
struct LineView {
    int startCol = 1;
    int width = 80;
    std::string shown;          // the text the terminal shows; every cell past it is blank
    std::size_t at = 0;         // the terminal cursor, on this position's cell...
    bool pendingWrap = false;   // ...or still on the cell before, a glyph just printed in the last column
    int rows = 1;               // rows of the input that exist on the screen; a line end opens the next
};

// Appends the pieces of the shortest bytes this drawing knows that make a
// terminal show text, with the cursor at position cursor: only the changed
// cells are printed, a shorter text's old tail blanked or erased, and the
// cursor moved the cheapest way (backspaces, counted moves, carriage return,
// or the text printed again), the cost counted in the bytes a terminal is
// sent (core/VtOutput.h). Nothing when the terminal shows it already.
void updateLine(LineView& view, std::string_view text, std::size_t cursor, bool utf8, OutputPieces& out);

}   // namespace Console
