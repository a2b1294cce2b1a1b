// A frame as a VT terminal is sent it: each colour only where the pen
// changes, and the grid after a clear or a straight move encoded from what
// the terminal then shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/pure/FrameOrder.h"
#include "terminal/pure/VtOutput.h"

namespace {

using Console::OutputPiece;
using Kind = Console::OutputPiece::Kind;

struct StraightCase {
    const char* name;
    bool monochrome;
    std::vector<OutputPiece> pieces;
    std::string bytes;
};

TEST(VtOutput, StraightPiecesSendEachColourOnlyWhereThePenChanges)
{
    using Console::colourPiece;
    using Console::textPiece;
    const StraightCase cases[] = {
        {"the first colour resets the attributes, a repeated one is not sent",
         false,
         {colourPiece(Colour::LightGrey), textPiece("a"), colourPiece(Colour::LightGrey), textPiece("b"),
          colourPiece(Colour::Yellow), textPiece("c")},
         "\x1b[;37;40mab\x1b[93mc"},
        {"without colour only the shade changes are sent",
         true,
         {colourPiece(Colour::DarkGrey), textPiece("a"), colourPiece(Colour::DarkGrey), textPiece("b"),
          colourPiece(Colour::LightGrey), textPiece("c")},
         "\x1b[;7mab\x1b[27mc"},
    };
    for (const StraightCase& c : cases) {
        Console::VtScreen screen;
        screen.view.monochrome = c.monochrome;
        std::string bytes;
        Console::encodeStraight(screen, c.pieces, nullptr, bytes);
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

// A small screen with one glyph drawn on its blank grid.
struct Screens {
    Console::ScreenGrid blank = Console::makeGrid(5, 10, Colour::LightGrey);
    Console::ScreenGrid drawn = blank;
    Screens(int row, int col, char glyph)
    {
        Console::cellAt(drawn, row, col) = Console::Cell{static_cast<std::uint8_t>(glyph), Colour::LightGrey};
    }
};

TEST(VtOutput, TheGridAfterAClearIsSentFromTheBlankGridTheClearLeaves)
{
    const Screens screens(1, 1, 'A');
    const OutputPiece clear[] = {Console::colourPiece(Colour::LightGrey),
                                 Console::plainPiece(Kind::ClearForGrid)};
    Console::VtScreen screen;
    std::string bytes;
    Console::encodeFrame(screen, {clear, &screens.blank, &screens.drawn}, bytes);
    // The cursor stands at home in the known pen: the glyph alone, no move.
    EXPECT_EQ(bytes, "\x1b[;37;40m\x1b[H\x1b[JA");
}

TEST(VtOutput, AStraightMoveLeavesTheGridUpdateWithoutAKnownCursor)
{
    const Screens first(1, 1, 'A');
    Screens second(1, 1, 'A');
    Console::cellAt(second.drawn, 1, 2) = Console::Cell{'B', Colour::LightGrey};
    const OutputPiece clear[] = {Console::colourPiece(Colour::LightGrey),
                                 Console::plainPiece(Kind::ClearForGrid)};
    Console::VtScreen screen;
    std::string ignored;
    Console::encodeFrame(screen, {clear, &first.blank, &first.drawn}, ignored);

    // The grid left the cursor right after the A; a move it cannot follow
    // comes between the frames.
    const OutputPiece move[] = {Console::rowPiece(4)};
    std::string bytes;
    Console::encodeFrame(screen, {move, &first.drawn, &second.drawn}, bytes);

    Console::TerminalView unknown;
    unknown.shown = first.drawn;
    unknown.pen = Colour::LightGrey;
    unknown.cursorKnown = false;
    std::string fromAnywhere;
    Console::renderUpdate(unknown, second.drawn, true, fromAnywhere);
    EXPECT_EQ(bytes, "\x1b[4H" + fromAnywhere);
    EXPECT_NE(fromAnywhere, "B");
}

}   // namespace
