// The frame's bytes read back into console calls, and the cursor a terminal
// would be left with: the Windows console's side of every sequence the
// program sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FrameOrder.h"
#include "core/ScreenGrid.h"
#include "core/VtSequences.h"
#include "platform/windows/ConsoleOps.h"

namespace {

using Platform::ConsoleOp;
using Kind = Platform::ConsoleOp::Kind;

// The two numbers mean what the kind makes of them: row and column for MoveTo, signed steps down
// and right for MoveBy, signed lines for NextLine, a palette index for Colour, and 0 or 1 for
// ShowCursor. Kinds that need none leave them at zero.
ConsoleOp op(Kind kind, int a = 0, int b = 0)
{
    return ConsoleOp{kind, a, b, {}};
}

// The value is UTF-16, while the bytes it is compared with came in as UTF-8.
ConsoleOp text(std::u16string value)
{
    return ConsoleOp{Kind::Text, 0, 0, std::move(value)};
}

struct OpsCase {
    const char* name;
    std::string bytes;
    // In the order of the bytes. The whole list is compared, so an operation too many fails a case
    // as well as one missing.
    std::vector<ConsoleOp> expected;
};

// Every sequence of the inventory, as the program spells it, and text
// around them.
TEST(ConsoleOps, EverySequenceOfTheInventory)
{
    // A zero in MoveTo keeps that coordinate: the column move to 40 is {0, 40}, whereas
    // cursorToRow(7) goes to column 1 and is {7, 1}. A dropped sequence leaves no gap, so the text
    // on both sides of it becomes one operation, "abcd". The literal there is split after \x1b
    // because a hex escape takes every hex digit that follows, and the 7 and c would be read as
    // part of it.
    const std::vector<OpsCase> cases = {
        {"hide and show the cursor",
         std::string(Vt::hideCursor) + std::string(Vt::showCursor),
         {op(Kind::ShowCursor, 0), op(Kind::ShowCursor, 1)}},
        {"colour with the pen unknown: reset, red, black", Vt::colour(31, false), {op(Kind::Colour, 4)}},
        {"colour with the pen known: cyan", Vt::colour(36, true), {op(Kind::Colour, 3)}},
        {"bright colours: yellow and dark grey",
         Vt::colour(93, true) + Vt::colour(90, true),
         {op(Kind::Colour, 14), op(Kind::Colour, 8)}},
        {"attributes back to the defaults", std::string(Vt::resetAttributes), {op(Kind::DefaultColour)}},
        {"home and erase", std::string(Vt::homeAndErase), {op(Kind::MoveTo, 1, 1), op(Kind::EraseBelow)}},
        {"home and erase all",
         std::string(Vt::homeAndEraseAll),
         {op(Kind::MoveTo, 1, 1), op(Kind::EraseAll)}},
        {"erase below", std::string(Vt::eraseBelow), {op(Kind::EraseBelow)}},
        {"absolute position", Vt::cursorTo(12, 34), {op(Kind::MoveTo, 12, 34)}},
        {"row alone", Vt::cursorToRow(7), {op(Kind::MoveTo, 7, 1)}},
        {"up, down, right, left by counts",
         Vt::countedMove(3, Vt::upFinal) + Vt::countedMove(1, Vt::downFinal) + Vt::cursorRight(12) +
             Vt::countedMove(2, Vt::leftFinal),
         {op(Kind::MoveBy, -3, 0), op(Kind::MoveBy, 1, 0), op(Kind::MoveBy, 0, 12), op(Kind::MoveBy, 0, -2)}},
        {"next and previous line",
         Vt::countedMove(2, Vt::nextLineFinal) + Vt::countedMove(1, Vt::previousLineFinal),
         {op(Kind::NextLine, 2), op(Kind::NextLine, -1)}},
        {"column and row",
         Vt::countedMove(40, Vt::columnFinal) + Vt::countedMove(5, Vt::rowFinal),
         {op(Kind::MoveTo, 0, 40), op(Kind::MoveTo, 5, 0)}},
        {"reverse index", std::string(Vt::reverseIndex), {op(Kind::ReverseIndex)}},
        {"text with line ends, backspace and bell kept as text", "ab\r\nc\b\a", {text(u"ab\r\nc\b\a")}},
        {"glyphs from UTF-8, merged with the text around them",
         "(\xe2\x96\xa0) \xe2\x86\x92x",
         {text(u"(\u25A0) \u2192x")}},
        {"text split by a sequence",
         "ab" + Vt::cursorTo(2, 1) + "cd",
         {text(u"ab"), op(Kind::MoveTo, 2, 1), text(u"cd")}},
        {"a sequence the program never sends is dropped whole",
         "a\x1b[5nb\x1b"
         "7c\x1b[?1049hd",
         {text(u"abcd")}},
        {"bytes that are no UTF-8 and other controls are dropped", "a\xff\x80\tb\xe2\x96", {text(u"ab")}},
        {"a sequence cut off at the end is dropped", "a\x1b[12", {text(u"a")}},
    };
    for (const OpsCase& c : cases)
        EXPECT_EQ(Platform::consoleOpsFromVt(c.bytes), c.expected) << c.name;
}

// SGR numbers its colours with red as bit 0 and blue as bit 2, the console palette the other way
// round; green is bit 1 in both. So 31 (red, 1) becomes 4, 34 (blue, 4) becomes 1 and 33 (yellow,
// 3) becomes 6, while 35 (magenta, 5) has both bits and stays 5.
TEST(ConsoleOps, PaletteFromSgrSwapsRedAndBlue)
{
    // The first eight entries belong to 30 to 37, the others to 90 to 97. The bright ones are the
    // same swap plus 8: 93 is 6 + 8 = 14.
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Platform::paletteColourFromSgr(30 + i), expected[i]) << 30 + i;
        EXPECT_EQ(Platform::paletteColourFromSgr(90 + i), expected[8 + i]) << 90 + i;
    }
    // And back: the program's colours arrive as they left.
    for (std::uint8_t colour : {3, 4, 7, 8, 14}) {
        // One side turns a palette colour into SGR, the other turns it back, so a swap missing
        // from just one of them shows: 3 goes out as 36 and would come back as 6.
        const std::string seq = Console::colourSequence(colour, true);
        EXPECT_EQ(Platform::consoleOpsFromVt(seq), std::vector<ConsoleOp>{op(Kind::Colour, colour)}) << seq;
    }
    // Codes that name none of the sixteen foreground colours give -1. 40 is a background, which
    // the program sends after the foreground when the pen is unknown; 38 only introduces an
    // extended colour.
    EXPECT_EQ(Platform::paletteColourFromSgr(40), -1);
    EXPECT_EQ(Platform::paletteColourFromSgr(38), -1);
}

struct CursorCase {
    const char* name;
    std::string bytes;
    // Rows and columns count from 1. Column 81 on a screen of 80 is a pending wrap: the last
    // column has been written and the cursor moves to the next row only when another glyph comes.
    Platform::CursorPlace from;
    Platform::CursorPlace expected;
};

// A 25 x 80 terminal.
TEST(ConsoleOps, TrackCursorAsATerminalMovesIt)
{
    // Ten glyphs from column 71 fill 71 to 80 and leave 81; the eleventh lands in row 2, column 1,
    // and leaves column 2. Moves to the left from 81 count from column 80, so one step gives 79.
    // An absolute position is clamped to 80, never to the pending 81. The last case is one
    // character in two UTF-16 units, which must not count as two cells.
    const std::vector<CursorCase> cases = {
        {"glyphs move right", "abc", {3, 5}, {3, 8}},
        {"the last column leaves the wrap pending", std::string(10, 'x'), {1, 71}, {1, 81}},
        {"a glyph after a pending wrap goes to the next row", std::string(11, 'x'), {1, 71}, {2, 2}},
        {"CR LF", "ab\r\n", {4, 10}, {5, 1}},
        {"LF alone keeps the column", "\n", {4, 10}, {5, 10}},
        {"LF on the last row stays there", "\n", {25, 3}, {25, 3}},
        {"backspace from a pending wrap", "\b", {1, 81}, {1, 79}},
        {"backspace stops at column 1", "\b\b", {1, 1}, {1, 1}},
        {"absolute, clamped to the screen", Vt::cursorTo(30, 90), {1, 1}, {25, 80}},
        {"relative moves", Vt::countedMove(2, Vt::upFinal) + Vt::cursorRight(5), {10, 10}, {8, 15}},
        {"left from a pending wrap counts from the last column",
         Vt::countedMove(1, Vt::leftFinal),
         {1, 81},
         {1, 79}},
        {"next line", Vt::countedMove(3, Vt::nextLineFinal), {10, 10}, {13, 1}},
        {"row move keeps the column", Vt::countedMove(6, Vt::rowFinal), {10, 12}, {6, 12}},
        {"reverse index", std::string(Vt::reverseIndex), {10, 12}, {9, 12}},
        {"colours, cursor and erasures move nothing",
         Vt::colour(31, false) + std::string(Vt::hideCursor) + std::string(Vt::eraseBelow),
         {7, 7},
         {7, 7}},
        {"a glyph of two UTF-16 halves is one cell", "\xf0\x9f\x98\x80", {1, 1}, {1, 2}},
    };
    // The bytes pass through consoleOpsFromVt first, so a failure here can come from the parser as
    // well as from the tracking.
    for (const CursorCase& c : cases)
        EXPECT_EQ(Platform::trackCursor(Platform::consoleOpsFromVt(c.bytes), c.from, 25, 80), c.expected)
            << c.name;
}

// The bytes of a real grid update end where the frame encoder says its
// cursor stands: the straight output after it starts from there.
TEST(ConsoleOps, TrackCursorFollowsTheFrameEncoder)
{
    Console::ScreenGrid drawn = Console::makeGrid(25, 80, 7);
    // One entry for each of the 25 rows, as the loop below reads them without a check. The empty
    // ones make the update skip from row 1 to 6 and on to 25, so moves are tested along with
    // glyphs.
    const char* rows[] = {
        "Korvid", "", "", "", "", "  ( ) Demo",   "", "", "", "", "", "", "", "", "", "", "", "", "",
        "",       "", "", "", "", "last row text"};
    for (int row = 1; row <= 25; ++row) {
        const std::string line = rows[row - 1];
        // The grid counts from 1, the string from 0. Odd rows get colour 3 and even rows 14, so
        // the pen changes between the rows with text: 3 in row 1, 14 in row 6 and 3 again in row
        // 25. The tracking has to pass over those colour sequences without moving.
        for (std::size_t i = 0; i < line.size(); ++i)
            Console::cellAt(drawn, row, static_cast<int>(i) + 1) = {
                static_cast<std::uint8_t>(line[i]), static_cast<std::uint8_t>(row % 2 ? 3 : 14)};
    }
    Console::TerminalView view;
    view.shown = Console::makeGrid(25, 80, 7);
    // The encoder may use relative moves from a known cursor. The tracking below begins at {1, 1},
    // so the view has to start there too, or the two ends could not agree.
    view.cursorKnown = true;
    std::string out;
    Console::renderUpdate(view, drawn, true, out);
    const Platform::CursorPlace end = Platform::trackCursor(Platform::consoleOpsFromVt(out), {1, 1}, 25, 80);
    // renderUpdate leaves its own idea of the cursor in the view. The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(end, (Platform::CursorPlace{view.row, view.col}));
}

}   // namespace
