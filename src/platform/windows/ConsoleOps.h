// A frame's bytes as the operations of the classic Windows console API:
// the console (old conhost, and wine's) does not carry out escape
// sequences, so the few the program sends (core/VtSequences.h) are read
// back into calls here. Pure: no windows.h, so it is tested anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

struct ConsoleOp {
    enum class Kind {
        Text,            // `text`: glyphs and CR, LF, BS, BEL, written at the cursor
        Colour,          // `a`: the palette colour of what follows, on black
        DefaultColour,   // the console's own colours back
        ShowCursor,      // `a`: 1 shown, 0 hidden
        MoveTo,          // row `a`, column `b`; 0 keeps that coordinate
        MoveBy,          // `a` rows down (negative: up), `b` columns right (negative: left)
        NextLine,        // `a` rows down, to column 1 (negative: up)
        ReverseIndex,    // one row up
        EraseAll,        // home and erase the screen
        EraseBelow,      // erase from the cursor to the end of the screen
    };
    Kind kind = Kind::Text;
    int a = 0;
    int b = 0;
    std::u16string text;
    bool operator==(const ConsoleOp&) const = default;
};

// The operations `bytes` stand for, in order. Text is UTF-8 (or ASCII look-
// alikes, which are the same bytes) and comes out as UTF-16, consecutive
// text merged into one operation. Rows and columns count from 1 at the top
// left of the console's visible window, as the sequences do. A sequence
// the program never sends is dropped whole; so is a byte that is no UTF-8.
std::vector<ConsoleOp> consoleOpsFromVt(std::string_view bytes);

// The palette colour of an SGR foreground code (30-37, 90-97): the ANSI
// red-green-blue order back to the text palette's blue-green-red one. -1
// for any other code.
int paletteColourFromSgr(int code);

// Where the cursor of a VT terminal of `rows` x `cols` stands after the
// operations, from (row, col): moves and printed glyphs only, a wrap left
// pending at col cols + 1 as a terminal leaves it. For the bytes that bring
// the grid up to date, whose cells are written apart, so that the straight
// output after them starts where the terminal's cursor would.
struct CursorPlace {
    int row = 1;
    int col = 1;
    bool operator==(const CursorPlace&) const = default;
};
CursorPlace trackCursor(const std::vector<ConsoleOp>& ops, CursorPlace from, int rows, int cols);

}   // namespace Platform
