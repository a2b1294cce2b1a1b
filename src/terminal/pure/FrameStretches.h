// The frame encoder's stretches: the cells that differ between what the
// terminal shows and what the program drew, cut into stretches of one row
// and one pen, with the blanks among them erased where that is shorter.
// Shared by the encoder's two files (FrameStretches.cpp, FrameOrder.cpp)
// and by nothing else. Pure: no I/O.
#pragma once

#include <cstdint>
#include <vector>

#include "terminal/pure/CursorMoves.h"
#include "terminal/pure/FrameOrder.h"
#include "terminal/pure/ScreenGrid.h"

namespace Console {

// How a stretch reaches the screen: its cells printed, or, for blanks alone,
// erased, the cursor staying on the first.
enum class Writing : std::uint8_t {
    Print,
    EraseCells,   // ESC [ n X: the stretch's cells
    EraseToEnd,   // ESC [ K: from the first cell to the end of the row
    EraseBelow,   // ESC [ J: from the first cell to the end of the line's rows
};

// A stretch of changed cells on one row that one pen can print: its cells
// that are not blank share one colour (-1: all blank).
struct Stretch {
    int row = 0;
    int first = 0;
    int last = 0;
    int colour = -1;
    int bytes = 0;   // glyph bytes of its cells, or the erase's
    Writing writing = Writing::Print;
};

// Where the cursor is left: after the last cell printed, or where the erase
// began.
inline Cursor stretchEnd(const Stretch& stretch)
{
    return Cursor{stretch.row, stretch.writing == Writing::Print ? stretch.last + 1 : stretch.first, true};
}

// One update under way: the grid as its moves see it, where the cursor and
// the pen start, the stretches to write and where the cursor ends.
struct UpdatePlan {
    Canvas canvas;
    Cursor start;
    int startPen;
    std::vector<Stretch> stretches;
    CursorGoal goal;
};

// The stretches that bring the terminal from `shown` to the plan's grid,
// row by row; marks the cells that differ in the canvas.
std::vector<Stretch> cutStretches(UpdatePlan& plan, const ScreenGrid& shown);

// On a grid at the screen's top left: each stretch's blank tail erased to
// the end of the row where that is shorter than printing it, and long
// blank stretches erased cell by cell.
std::vector<Stretch> chooseErases(const UpdatePlan& plan, const std::vector<Stretch>& stretches);

// On the line's rows, the ways to write the blanks after the line's text:
// the stretches as cut, printed; and each of them with those blanks erased
// below instead, from the end of the text or from the first blank that
// changed. The encoder takes the one whose whole update costs least.
std::vector<std::vector<Stretch>> lineTailChoices(const UpdatePlan& plan, const std::vector<Stretch>& cut);

}   // namespace Console
