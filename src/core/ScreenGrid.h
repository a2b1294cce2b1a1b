// The screen as a grid of cells, and the smallest byte string that brings a
// terminal from what it shows to what the program drew. Pure: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Palette.h"

namespace Console {

struct Cell {
    std::uint8_t byte = ' ';                   // code page 437
    std::uint8_t colour = Colour::LightGrey;   // foreground; the background is always black
};

struct ScreenGrid {
    int rows = 0;
    int cols = 0;
    std::vector<Cell> cells;   // row by row
};

ScreenGrid makeGrid(int rows, int cols, std::uint8_t colour);
Cell& cellAt(ScreenGrid& grid, int row, int col);
const Cell& cellAt(const ScreenGrid& grid, int row, int col);
// The row's bytes with trailing blanks removed.
std::string rowBytes(const ScreenGrid& grid, int row);

// Two cells look the same: the same byte, and the same colour unless both
// are blanks, whose colour cannot be seen.
bool looksSame(const Cell& a, const Cell& b);

// What the terminal shows and the state of its cursor and pen, as far as
// the bytes sent to it tell.
struct TerminalView {
    ScreenGrid shown;
    int row = 1;
    int col = 1;   // cols + 1: after the last column, a wrap pending
    bool cursorKnown = false;
    int pen = -1;                       // the foreground colour set, -1 unknown
    bool lineFeedKeepsColumn = false;   // the terminal adds no CR to a LF
    // No colour at all (NO_COLOR): dark grey shows as reverse video and
    // every other colour as the terminal's own; the pen and the cells the
    // view shows hold those two shades, 8 and 7. A blank in reverse video
    // is seen, so blanks are no longer alike in every pen.
    bool monochrome = false;
};

// The colour a cell shows in: itself, or without colour its shade, dark
// grey for dark grey and light grey for any other.
std::uint8_t shownColour(std::uint8_t colour, bool monochrome);

// The SGR sequence that selects the colour on a black background; without
// colour, the one that selects its shade (reverse video, or plain).
std::string colourSequence(std::uint8_t colour, bool penKnown, bool monochrome = false);

// The glyph bytes of one code page 437 byte: UTF-8, or an ASCII look-alike.
std::string_view glyphBytes(std::uint8_t byte, bool utf8);

// Appends to `out` the bytes that make the terminal show `drawn`, and
// updates `view` to match. Only cells that differ are printed, each colour
// switch only where the colour differs. The changed cells are cut into
// pieces (one row, one colour), and the pieces are visited in the cheapest
// order found: every order for a few pieces, else the cheapest of row
// order, the colours one after another and nearest first. Between pieces
// the cursor takes the shortest move, counted in bytes: relative and
// absolute moves, CR, LF, BS, reverse index, column and row moves, cells
// already right printed again, and a colour switch before the move where
// the new pen prints more of the way. The cursor is hidden, so it is left
// where the last piece ends.
void renderUpdate(TerminalView& view, const ScreenGrid& drawn, bool utf8, std::string& out);

// Appends the shortest move from the view's cursor to (row, col) that
// prints nothing.
void appendMove(TerminalView& view, int row, int col, std::string& out);

}   // namespace Console
