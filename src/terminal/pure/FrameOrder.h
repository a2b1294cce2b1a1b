// The frame's order: the cells that differ between what the terminal shows
// and what the program drew, cut into pieces and visited in the cheapest
// order found, as the bytes that bring the terminal there. Pure: no I/O.
#pragma once

#include <string>

#include "terminal/pure/ScreenGrid.h"

namespace Console {

// Where a shown cursor must stand once the grid is drawn.
struct CursorGoal {
    bool placed = false;   // a hidden cursor is left where the last stretch ends
    int row = 1;
    int col = 1;
};

// Appends to `out` the bytes that make the terminal show `drawn`, and
// updates `view` to match. Only cells that differ are printed, each colour
// switch only where the colour differs. The changed cells are cut into
// pieces (one row, one colour), and the pieces are visited in the cheapest
// order found: every order for a few pieces, else the cheapest of row
// order, the colours one after another and nearest first. Between pieces
// the cursor takes the shortest move, counted in bytes: relative and
// absolute moves, CR, LF, BS, reverse index, column and row moves, cells
// already right printed again, and a colour switch before the move where
// the new pen prints more of the way. Blanks are erased where that is
// shorter (to the end of a row, or over a run), with a pen on black only,
// so that they end as the clear leaves them on every terminal. A hidden
// cursor is left where the last piece ends; a shown one is taken to its
// goal, the way there counted in the order's cost.
//
// On the line input's rows (view.rowsKnown false) the moves count from the
// cursor alone, a glyph after the last column goes on at the start of the
// row below as the terminal wraps it, and the blanks after the line's text
// are erased below (ESC [ J) where the whole update is shorter so.
void renderUpdate(TerminalView& view, const ScreenGrid& drawn, bool utf8, std::string& out,
                  CursorGoal goal = {});

}   // namespace Console
