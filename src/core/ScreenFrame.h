// What one presentation brings to the screen, as plain data for every kind
// of screen: the output that goes straight to it (the start-up lines, the
// warning, the line input, the stops' lines, each clear) as typed pieces,
// and after the first clear the grid it shows and the grid wanted. A screen
// that speaks VT encodes it (core/VtOutput.h); a console that writes cells
// carries the pieces out as calls and writes the changed cells itself.
// Pure: no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Palette.h"
#include "core/ScreenGrid.h"

namespace Console {

// One step of the straight output. Rows and columns count from 1 at the top
// left of the screen's visible area; moves stop at its edges.
struct OutputPiece {
    enum class Kind : std::uint8_t {
        Text,             // `text`: code page 437 bytes, each shown as its glyph at the cursor
        LineEnd,          // column 1 of the next row, scrolling at the bottom: CR LF
        PlainLineEnd,     // a file's or a pipe's line end: LF
        Return,           // column 1 of this row
        Backspace,        // `count` columns left, one backspace each
        Up,               // `count` rows up
        Down,             // `count` rows down
        Right,            // `count` columns right
        Left,             // `count` columns left
        ToColumn,         // column `count` of this row
        ToRow,            // column 1 of row `row`
        ToPlace,          // row `row`, column `col`
        EraseBelow,       // blanks from the cursor to the end of the screen
        ClearForGrid,     // home, the screen blanked: the grid starts from the frame's `shown`
        EraseScreen,      // home, the whole screen blanked: straight output drawn again
        Bell,             // the line input's beep
        ShowCursor,       //
        HideCursor,       //
        Colour,           // `colour`: the pen of what follows on black; without colour its shade
        DefaultColours,   // the screen's own colours back
    };
    Kind kind = Kind::Text;
    int count = 0;
    int row = 0;
    int col = 0;
    std::uint8_t colour = Colour::LightGrey;
    std::string text;
    bool operator==(const OutputPiece&) const = default;
};

inline OutputPiece textPiece(std::string_view text)
{
    return {OutputPiece::Kind::Text, 0, 0, 0, Colour::LightGrey, std::string(text)};
}
inline OutputPiece placePiece(int row, int col)
{
    return {OutputPiece::Kind::ToPlace, 0, row, col, Colour::LightGrey, {}};
}
inline OutputPiece rowPiece(int row)
{
    return {OutputPiece::Kind::ToRow, 0, row, 0, Colour::LightGrey, {}};
}
inline OutputPiece colourPiece(std::uint8_t colour)
{
    return {OutputPiece::Kind::Colour, 0, 0, 0, colour, {}};
}
// A piece of no text and no place: a count, or nothing more.
inline OutputPiece plainPiece(OutputPiece::Kind kind, int count = 0)
{
    return {kind, count, 0, 0, Colour::LightGrey, {}};
}

using OutputPieces = std::vector<OutputPiece>;

// One presentation: the straight output first, then the grid brought up to
// date.
struct ScreenFrame {
    std::span<const OutputPiece> straight;
    // What the screen shows before the grid is brought up to date: the grid
    // of the last presentation, or the blank grid its ClearForGrid leaves.
    // Null before the first clear.
    const ScreenGrid* shown = nullptr;
    // The whole screen as it must look once the frame is shown; null before
    // the first clear and after the last screen is left.
    const ScreenGrid* wanted = nullptr;
    // Where the program's cursor stands on `wanted`; it is hidden there.
    int cursorRow = 1;
    int cursorCol = 1;
};

}   // namespace Console
