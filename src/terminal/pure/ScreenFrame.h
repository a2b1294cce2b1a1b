// What one presentation brings to the screen, as plain data for every kind
// of screen: the output that goes straight to it (the start-up lines, the
// warning and its prompt, the stops' lines, each clear) as typed pieces,
// and a grid, the one it shows and the one wanted: after the first clear
// the whole screen's, and before it the line input's rows. A screen that
// speaks VT encodes it (terminal/pure/VtOutput.h); a console that writes cells
// carries the pieces out as calls and writes the changed cells itself.
// Pure: no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pure/Palette.h"
#include "terminal/pure/ScreenGrid.h"

namespace Console {

// One step of the straight output. Rows and columns count from 1 at the top
// left of the screen's visible area; moves stop at its edges.
struct OutputPiece {
    enum class Kind : std::uint8_t {
        Text,           // `text`: code page 437 bytes, each shown as its glyph at the cursor
        LineEnd,        // column 1 of the next row, scrolling at the bottom: CR LF
        PlainLineEnd,   // a file's or a pipe's line end: LF
        ToRow,          // column 1 of row `row`
        ToPlace,        // row `row`, column `col`
        EraseBelow,     // blanks from the cursor to the end of the screen
        ClearForGrid,   // home, the screen blanked: the grid starts from the frame's `shown`
        // Nothing sent: the grid starts at the cursor, which stands in
        // column `col` of its row 1, from the frame's `shown`. The row is
        // wherever the output has reached: the line input's rows.
        GridAtCursor,
        EraseScreen,      // home, the whole screen blanked: straight output drawn again
        Bell,             // the line input's beep
        ShowCursor,       //
        HideCursor,       //
        Colour,           // `colour`: the pen of what follows on black; without colour its shade
        DefaultColours,   // the screen's own colours back
    };
    Kind kind = Kind::Text;
    int row = 0;
    int col = 0;
    std::uint8_t colour = Colour::LightGrey;
    std::string text;
    bool operator==(const OutputPiece&) const = default;
};

inline OutputPiece textPiece(std::string_view text)
{
    return {OutputPiece::Kind::Text, 0, 0, Colour::LightGrey, std::string(text)};
}
inline OutputPiece placePiece(int row, int col)
{
    return {OutputPiece::Kind::ToPlace, row, col, Colour::LightGrey, {}};
}
inline OutputPiece rowPiece(int row)
{
    return {OutputPiece::Kind::ToRow, row, 0, Colour::LightGrey, {}};
}
inline OutputPiece gridAtCursorPiece(int col)
{
    return {OutputPiece::Kind::GridAtCursor, 0, col, Colour::LightGrey, {}};
}
inline OutputPiece colourPiece(std::uint8_t colour)
{
    return {OutputPiece::Kind::Colour, 0, 0, colour, {}};
}
// A piece of no text, no place and no colour.
inline OutputPiece plainPiece(OutputPiece::Kind kind)
{
    return {kind, 0, 0, Colour::LightGrey, {}};
}

using OutputPieces = std::vector<OutputPiece>;

// One presentation: the straight output first, then the grid brought up to
// date.
struct ScreenFrame {
    std::span<const OutputPiece> straight;
    // What the screen shows before the grid is brought up to date: the grid
    // of the last presentation, or the one its ClearForGrid or GridAtCursor
    // starts from. Null while there is no grid.
    const ScreenGrid* shown = nullptr;
    // The grid as it must look once the frame is shown: the whole screen
    // after the first clear, until the last screen is left; the line
    // input's rows while it reads a line before it. Null otherwise.
    const ScreenGrid* wanted = nullptr;
    // Where the program's cursor stands on `wanted`, and whether it is
    // shown there: only on the line input's rows.
    int cursorRow = 1;
    int cursorCol = 1;
    bool cursorShown = false;
};

}   // namespace Console
