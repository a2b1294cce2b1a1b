// The line input's editing, without a terminal: one record, one operation
// per user action, the parser of the finished line, and the line's rows as
// the cells of a grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/pure/KeyDecoder.h"
#include "terminal/pure/ScreenGrid.h"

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

// The line's rows as cells: position 0 of the input in column startCol of
// row 1, each position after it in the next cell, wrapping at the grid's
// width as the terminal wraps it.
struct LineCell {
    int row = 1;
    int col = 1;
};
LineCell lineCell(int startCol, int cols, std::size_t pos);

// The rows of a grid that holds the longest line from startCol, with the
// cursor after its end.
int lineRows(int startCol, int cols);

// Lays the text into the grid from startCol of row 1 on, in `colour`, and
// blanks every cell after it; the cells before startCol stay as they are.
void layLine(ScreenGrid& grid, int startCol, std::string_view text, std::uint8_t colour);

}   // namespace Console
