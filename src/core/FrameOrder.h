// The frame's order: the cells that differ between what the terminal shows
// and what the program drew, cut into pieces and visited in the cheapest
// order found, as the bytes that bring the terminal there. Pure: no I/O.
#pragma once

#include <string>

#include "core/ScreenGrid.h"

namespace Console {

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
// so that they end as the clear leaves them on every terminal. The cursor
// is hidden, so it is left where the last piece ends.
void renderUpdate(TerminalView& view, const ScreenGrid& drawn, bool utf8, std::string& out);

}   // namespace Console
