// The screen as a grid of cells, what the terminal is known to show, and the
// lookups of a cell's glyph and colour. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pure/Palette.h"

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
// Where the cell of (row, col), both from 1, is in `cells`.
std::size_t cellIndex(const ScreenGrid& grid, int row, int col);
Cell& cellAt(ScreenGrid& grid, int row, int col);
const Cell& cellAt(const ScreenGrid& grid, int row, int col);
// The row's bytes with trailing blanks removed.
std::string rowBytes(const ScreenGrid& grid, int row);

// A byte whose glyph is a blank: the space, 0x00 and 0xFF.
bool isBlankByte(std::uint8_t byte);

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
    // Where the grid stands: at the screen's top left, every row known;
    // else it holds the line input's rows, from column `firstCol` of a row
    // the terminal shows wherever the output before it reached, of which
    // `openRows` are on the screen so far (terminal/pure/CursorMoves.h).
    bool rowsKnown = true;
    int firstCol = 1;
    int openRows = 0;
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

}   // namespace Console
