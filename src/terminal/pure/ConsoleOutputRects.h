// What a Windows console needs written to show the shadow grid: the changed
// cells in the fewest rectangles that hold exactly them, each one call of
// the console's cell-writing function, as UTF-16 glyphs and console
// attributes. Pure: no windows.h, no I/O.
#pragma once

#include <cstdint>
#include <vector>

#include "terminal/pure/Cp437.h"
#include "terminal/pure/ScreenGrid.h"

namespace Console {

// One cell as the console stores it.
struct ConsoleCell {
    char16_t glyph = u' ';
    std::uint16_t attribute = Colour::LightGrey;   // foreground in bits 0-3, background in bits 4-7
};

// A rectangle of cells. Its top row and left column count from 0 at the top
// left of the console's visible window, as the console counts; add the
// window's own position in its buffer to get buffer coordinates.
struct ConsoleRect {
    int row = 0;
    int firstCol = 0;
    int rows = 0;
    int cols = 0;
    std::vector<ConsoleCell> cells;   // rows x cols, row by row
};

// The UTF-16 code unit of the glyph code page 437 draws for the byte: the
// same glyphs a terminal is sent, each one code unit (the code page has
// nothing beyond the Basic Multilingual Plane).
char16_t glyphUtf16(std::uint8_t byte);

// The UTF-16 code unit a console cell takes for the byte: glyphUtf16, or
// the ASCII look-alike where the console draws only those.
char16_t consoleGlyph(std::uint8_t byte, GlyphSet glyphs);

// The console attribute of a palette colour on the black background: the
// palette's numbers are the console's own foreground numbers. Without
// colour (NO_COLOR), every cell is light grey on black but dark grey,
// which becomes black on light grey: reverse video, as a terminal shows it.
std::uint16_t consoleAttribute(std::uint8_t colour, bool monochrome = false);

// The cell as the console stores it, its glyph from `glyphs`: the glyph
// itself, or its ASCII look-alike.
ConsoleCell consoleCell(const Cell& cell, GlyphSet glyphs = GlyphSet::Glyphs, bool monochrome = false);

// The rectangles that bring a console showing `shown` to `drawn`: the
// fewest that hold exactly the cells that do not look the same (see
// looksSame), none overlapping, by their top left cell, row by row (a
// column of changed marks is one, rows that share a span stack). When the
// grids differ in size, nothing is known of what is shown and the whole of
// `drawn` is one rectangle. After they are written the console shows
// `drawn`. The cells' glyphs come from `glyphs`; without colour a blank's
// colour counts too, since a reverse blank is seen.
std::vector<ConsoleRect> consoleOutputRects(const ScreenGrid& shown, const ScreenGrid& drawn,
                                            GlyphSet glyphs = GlyphSet::Glyphs, bool monochrome = false);

}   // namespace Console
