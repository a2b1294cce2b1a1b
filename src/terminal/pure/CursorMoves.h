// The cursor-move planner: the shortest byte string that takes the cursor
// from where the terminal has it to a cell, printing nothing or, on the
// way, cells the terminal already shows right. Pure: no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/pure/ScreenGrid.h"

namespace Console {

// One step of a move: one control sequence or a repeated control byte.
enum class MoveOp : std::uint8_t {
    Up,             // ESC [ n A
    Down,           // ESC [ n B
    Right,          // ESC [ n C
    Left,           // ESC [ n D
    NextLine,       // ESC [ n E: n rows down, to column 1
    PrevLine,       // ESC [ n F: n rows up, to column 1
    Column,         // ESC [ n G
    Row,            // ESC [ n d
    Goto,           // ESC [ row ; col H
    Return,         // CR
    LineFeed,       // LF, n times
    Backspace,      // BS, n times
    ReverseIndex,   // ESC M, n times: a row up, the column kept
    LineEnd,        // CR LF, n times: opens the line's rows below, scrolling at the bottom
};

struct MoveStep {
    MoveOp op = MoveOp::Return;
    int n = 1;
    int col = 1;   // Goto only
};

// At most three steps. Its cost is its exact length in bytes, each step's
// counted beside the writer of its bytes (CursorMoves.cpp), so the cost
// compared is the cost sent.
struct Move {
    std::array<MoveStep, 3> steps{};
    int count = 0;
    int cost = 0;
};

// Where the cursor stands: col is cols + 1 while a wrap is pending.
struct Cursor {
    int row = 1;
    int col = 1;
    bool known = false;
};

struct MoveRules {
    int cols = 80;
    bool lineFeedKeepsColumn = false;
    // The grid stands at the screen's top left, so every row is known.
    // Otherwise it is the line input's, from a row that the terminal shows
    // wherever the output before it has reached: only moves that count from
    // the cursor reach its rows, and the rows below the open ones are
    // reached by a line end.
    bool rowsKnown = true;
    int openRows = 0;   // the line's rows on the screen so far
};

// The shortest move from `from` to (row, col) that prints nothing. On the
// line's rows the cursor is always known.
Move shortestMove(const MoveRules& rules, const Cursor& from, int row, int col);

void appendMoveSteps(const Move& move, std::string& out);

// The grid being drawn as a move sees it: the cells the terminal already
// shows right may be printed again on the way.
struct Canvas {
    const ScreenGrid& drawn;
    bool utf8;
    bool monochrome;   // blanks show their pen: reverse video is seen
    MoveRules rules;
    std::vector<std::uint8_t> changed;   // 1 where the terminal does not show the drawn cell yet
    // The first cell of row 1 that is the grid's: the cells before it hold
    // the line input's prompt, which the grid does not know, and are never
    // printed again.
    int firstCol = 1;
};

// A blank that looks the same in any pen: with colour, on the black
// background; never without, where one pen is reverse video.
bool penlessBlank(const Canvas& canvas, std::uint8_t byte);

// The glyph bytes the drawn cell (row, col) takes.
int glyphLength(const Canvas& canvas, int row, int col);

// How the cursor gets from where it is to a cell: cells already right
// printed again at the start (prefix) or at the end (suffix) of a move
// where that is shorter, and the colour switch before the move where the
// new pen lets the move print more.
// Where the cells printed again before a move start.
enum class PrefixStart : std::uint8_t {
    AtCursor,
    AfterReturn,   // column 1 of the cursor's row, after a carriage return
    AfterWrap,     // column 1 of the row below, where a pending wrap takes the first
};

struct Approach {
    int cost = 0;
    bool colourFirst = false;
    PrefixStart prefixFrom = PrefixStart::AtCursor;
    int prefix = 0;
    int suffix = 0;
    Move move;
    int pen = -1;   // the pen after the approach
};

// The cheapest approach to (row, col) with the pen `pen` (-1 unknown), to
// print there cells of `colour` (-1: blanks alone, which any known pen
// prints), with the colour switch that needs; `printing` false for cells
// erased there rather than printed.
Approach planApproach(const Canvas& canvas, const Cursor& from, int pen, int row, int col, int colour,
                      bool printing = true);

// The cheapest approach to (row, col) that prints nothing new there: for
// the shown cursor, after the last piece. Cells already right may be
// printed again on the way.
Approach planCursorPlace(const Canvas& canvas, const Cursor& from, int pen, int row, int col);

}   // namespace Console
