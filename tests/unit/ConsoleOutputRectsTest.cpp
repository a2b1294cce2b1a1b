#include "terminal/pure/ConsoleOutputRects.h"

#include <cstdio>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/pure/Cp437.h"

namespace {

using Console::Cell;
using Console::ConsoleCell;
using Console::ConsoleRect;
using Console::ScreenGrid;

std::string utf8Of(char16_t unit)
{
    const auto cp = static_cast<unsigned>(unit);
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(ConsoleGlyphs, EveryByteIsTheTerminalGlyphInOneCodeUnit)
{
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const char16_t glyph = Console::glyphUtf16(byte);
        EXPECT_FALSE(glyph >= 0xD800 && glyph <= 0xDFFF) << "byte " << b;
        // The console would show a control code as a gap or a box.
        EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << b;
        EXPECT_EQ(utf8Of(glyph), std::string(Console::glyphUtf8(byte))) << "byte " << b;
    }
}

TEST(ConsoleGlyphs, KnownGlyphs)
{
    EXPECT_EQ(Console::glyphUtf16(0x00), u' ');
    EXPECT_EQ(Console::glyphUtf16(0x01), u'\u263A');
    EXPECT_EQ(Console::glyphUtf16(0x1A), u'\u2192');
    EXPECT_EQ(Console::glyphUtf16('A'), u'A');
    EXPECT_EQ(Console::glyphUtf16(0x7F), u'\u2302');
    EXPECT_EQ(Console::glyphUtf16(0x82), u'\u00E9');
    EXPECT_EQ(Console::glyphUtf16(0xB3), u'\u2502');
    EXPECT_EQ(Console::glyphUtf16(0xDB), u'\u2588');
    EXPECT_EQ(Console::glyphUtf16(0xFE), u'\u25A0');
    EXPECT_EQ(Console::glyphUtf16(0xFF), u' ');
}

TEST(ConsoleAttributes, PaletteNumbersOnBlack)
{
    for (std::uint8_t colour : {0, 3, 4, 7, 8, 14, 15})
        EXPECT_EQ(Console::consoleAttribute(colour), colour);
    EXPECT_EQ(Console::consoleAttribute(0x1E), 0x0E);   // never a background
}

// Without colour: light grey on black, and dark grey in reverse.
TEST(ConsoleAttributes, WithoutColourOnlyDarkGreyIsSetApart)
{
    for (std::uint8_t colour :
         {Colour::Cyan, Colour::Red, Colour::LightGrey, Colour::Yellow, std::uint8_t{15}})
        EXPECT_EQ(Console::consoleAttribute(colour, true), Colour::LightGrey) << int{colour};
    EXPECT_EQ(Console::consoleAttribute(Colour::DarkGrey, true), Colour::LightGrey << 4);
}

// Rectangles as text: "row,col" and "rowsxcols" when more than one row,
// then each cell as its glyph's code and attribute.
std::string describe(const std::vector<ConsoleRect>& rects)
{
    std::string out;
    for (const ConsoleRect& rect : rects) {
        // Piece by piece: g++ 12 at -O3 warns falsely of overlap in a "[" + ... chain.
        out += '[';
        out += std::to_string(rect.row);
        out += ',';
        out += std::to_string(rect.firstCol);
        if (rect.rows != 1) {
            out += ' ';
            out += std::to_string(rect.rows);
            out += 'x';
            out += std::to_string(rect.cols);
        }
        out += ':';
        for (const ConsoleCell& cell : rect.cells) {
            char text[24];
            if (cell.glyph > 0x20 && cell.glyph < 0x7F)
                std::snprintf(text, sizeof text, " %c/%u", static_cast<char>(cell.glyph), cell.attribute);
            else
                std::snprintf(text, sizeof text, " U+%04X/%u", static_cast<unsigned>(cell.glyph),
                              cell.attribute);
            out += text;
        }
        out += "]";
    }
    return out;
}

struct Edit {
    int row;
    int col;
    Cell cell;
};

struct RectCase {
    const char* name;
    std::vector<Edit> edits;   // made to the drawn grid, a copy of the shown one
    std::string rects;
};

void PrintTo(const RectCase& c, std::ostream* os)
{
    *os << c.name;
}

// What the console shows: three rows of ten, "Hello" in light grey on the first.
ScreenGrid shownGrid()
{
    ScreenGrid grid = Console::makeGrid(3, 10, Colour::LightGrey);
    const std::string hello = "Hello";
    for (std::size_t i = 0; i < hello.size(); ++i)
        Console::cellAt(grid, 1, 1 + static_cast<int>(i)).byte = static_cast<std::uint8_t>(hello[i]);
    return grid;
}

class ConsoleRectTest : public testing::TestWithParam<RectCase> {};

TEST_P(ConsoleRectTest, WritesOnlyTheCellsThatChanged)
{
    const RectCase& c = GetParam();
    const ScreenGrid shown = shownGrid();
    ScreenGrid drawn = shown;
    for (const Edit& e : c.edits)
        Console::cellAt(drawn, e.row, e.col) = e.cell;
    EXPECT_EQ(describe(Console::consoleOutputRects(shown, drawn)), c.rects);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ConsoleRectTest,
    testing::Values(
        RectCase{"Nothing", {}, ""}, RectCase{"SameCellAgain", {{1, 1, {'H', Colour::LightGrey}}}, ""},
        RectCase{"OneCell", {{2, 4, {'x', Colour::Yellow}}}, "[1,3: x/14]"},
        RectCase{"AdjacentCellsAreOneRun",
                 {{1, 2, {'a', Colour::Cyan}}, {1, 3, {'b', Colour::Cyan}}},
                 "[0,1: a/3 b/3]"},
        RectCase{"AGapSplitsTheRun",
                 {{1, 2, {'a', Colour::LightGrey}}, {1, 4, {'b', Colour::LightGrey}}},
                 "[0,1: a/7][0,3: b/7]"},
        RectCase{"ColourAloneIsAChange", {{1, 1, {'H', Colour::Red}}}, "[0,0: H/4]"},
        RectCase{
            "BlanksOfAnyColourLookAlike",
            {{3, 1, {' ', Colour::Red}}, {3, 2, {0x00, Colour::LightGrey}}, {3, 3, {0xFF, Colour::Yellow}}},
            ""},
        RectCase{"ABlankOverText", {{1, 5, {' ', Colour::LightGrey}}}, "[0,4: U+0020/7]"},
        RectCase{"RowsNeverWrap",
                 {{1, 10, {'a', Colour::DarkGrey}}, {2, 1, {'b', Colour::DarkGrey}}},
                 "[0,9: a/8][1,0: b/8]"},
        // The menu's marks in one column: one rectangle.
        RectCase{"AColumnStacks",
                 {{1, 7, {0xFE, Colour::Cyan}}, {2, 7, {0xFE, Colour::Cyan}}, {3, 7, {0xFE, Colour::Cyan}}},
                 "[0,6 3x1: U+25A0/3 U+25A0/3 U+25A0/3]"},
        // Rows of different spans: the common part stacks.
        RectCase{"ALongerRowBetween",
                 {{1, 7, {'a', Colour::Red}},
                  {1, 8, {'b', Colour::Red}},
                  {2, 7, {'c', Colour::Red}},
                  {2, 8, {'d', Colour::Red}},
                  {2, 9, {'e', Colour::Red}},
                  {3, 7, {'f', Colour::Red}},
                  {3, 8, {'g', Colour::Red}}},
                 "[0,6 3x2: a/4 b/4 c/4 d/4 f/4 g/4][1,8: e/4]"},
        RectCase{"CodePageGlyphs",
                 {{3, 9, {0xC4, Colour::Cyan}}, {3, 10, {0x1A, Colour::Yellow}}},
                 "[2,8: U+2500/3 U+2192/14]"}));

TEST(ConsoleRectSizes, AGridOfAnotherSizeIsWrittenWholeInOneRectangle)
{
    const ScreenGrid drawn = shownGrid();
    const std::string blanks5 = " U+0020/7 U+0020/7 U+0020/7 U+0020/7 U+0020/7";
    const std::string whole =
        "[0,0 3x10: H/7 e/7 l/7 l/7 o/7" + blanks5 + blanks5 + blanks5 + blanks5 + blanks5 + "]";
    EXPECT_EQ(describe(Console::consoleOutputRects(ScreenGrid{}, drawn)), whole);
    EXPECT_EQ(describe(Console::consoleOutputRects(Console::makeGrid(3, 11, Colour::LightGrey), drawn)),
              whole);
    EXPECT_EQ(
        describe(Console::consoleOutputRects(Console::makeGrid(25, 80, Colour::LightGrey), ScreenGrid{})),
        "");
}

// The East Asian code pages draw the glyphs of ambiguous width two cells
// wide; the others draw every glyph in one.
TEST(ConsoleGlyphSet, EastAsianCodePagesGetTheLookAlikes)
{
    for (unsigned codePage : {932u, 936u, 949u, 950u})
        EXPECT_EQ(Console::consoleGlyphSet(codePage), Console::GlyphSet::Ascii) << codePage;
    for (unsigned codePage : {0u, 437u, 850u, 866u, 931u, 933u, 951u, 1252u, 20932u, 65001u})
        EXPECT_EQ(Console::consoleGlyphSet(codePage), Console::GlyphSet::Glyphs) << codePage;
}

// With the look-alikes, the menu's arrow and square are those of a
// terminal without UTF-8, and no cell holds anything but printable ASCII,
// which every code page draws one cell wide.
TEST(ConsoleGlyphSet, LookAlikeRunsHoldOnlyPrintableAscii)
{
    const ScreenGrid shown = shownGrid();
    ScreenGrid drawn = shown;
    Console::cellAt(drawn, 2, 1) = {0x1A, Colour::Yellow};
    Console::cellAt(drawn, 2, 2) = {0xFE, Colour::Cyan};
    Console::cellAt(drawn, 2, 3) = {0xC4, Colour::LightGrey};
    EXPECT_EQ(describe(Console::consoleOutputRects(shown, drawn, Console::GlyphSet::Ascii)),
              "[1,0: >/14 */3 -/7]");
    EXPECT_EQ(describe(Console::consoleOutputRects(shown, drawn, Console::GlyphSet::Glyphs)),
              "[1,0: U+2192/14 U+25A0/3 U+2500/7]");
    for (int b = 0; b < 256; ++b) {
        const ConsoleCell cell =
            Console::consoleCell({static_cast<std::uint8_t>(b), 7}, Console::GlyphSet::Ascii);
        EXPECT_TRUE(cell.glyph >= 0x20 && cell.glyph < 0x7F) << "byte " << b;
        EXPECT_EQ(cell.glyph, static_cast<char16_t>(Console::glyphAscii(static_cast<std::uint8_t>(b))))
            << "byte " << b;
    }
}

// A console that stores what the rectangles write, as WriteConsoleOutputW
// does: each cell of the rectangle's own, row by row.
struct ConsoleModel {
    int rows;
    int cols;
    std::vector<ConsoleCell> cells;
    void write(const ConsoleRect& rect)
    {
        ASSERT_GE(rect.row, 0);
        ASSERT_GE(rect.firstCol, 0);
        ASSERT_GE(rect.rows, 1);
        ASSERT_GE(rect.cols, 1);
        ASSERT_LE(rect.row + rect.rows, rows);
        ASSERT_LE(rect.firstCol + rect.cols, cols);
        ASSERT_EQ(rect.cells.size(), static_cast<std::size_t>(rect.rows * rect.cols));
        for (int r = 0; r < rect.rows; ++r)
            for (int c = 0; c < rect.cols; ++c)
                cells[static_cast<std::size_t>((rect.row + r) * cols + rect.firstCol + c)] =
                    rect.cells[static_cast<std::size_t>(r * rect.cols + c)];
    }
};

// Each cell of the rectangle with its place on the screen, from 1.
template <typename Visit>
void eachCell(const ConsoleRect& rect, Visit visit)
{
    for (int r = 0; r < rect.rows; ++r)
        for (int c = 0; c < rect.cols; ++c)
            visit(rect.row + r + 1, rect.firstCol + c + 1,
                  rect.cells[static_cast<std::size_t>(r * rect.cols + c)]);
}

// Changes 1 to 30 cells of the grid at random places to random cells.
void scatter(ScreenGrid& drawn, std::mt19937& random, std::span<const std::uint8_t> bytes,
             std::span<const std::uint8_t> colours)
{
    const int changes = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < changes; ++i) {
        const int r = 1 + static_cast<int>(random() % static_cast<unsigned>(drawn.rows));
        const int c = 1 + static_cast<int>(random() % static_cast<unsigned>(drawn.cols));
        Console::cellAt(drawn, r, c) =
            Cell{bytes[random() % bytes.size()], colours[random() % colours.size()]};
    }
}

TEST(ConsoleRectRandom, TheConsoleEndsShowingTheDrawnGridAndNoCellIsWrittenInVain)
{
    constexpr int rows = 25, cols = 80;
    const std::uint8_t bytes[] = {' ', 'A', 'z', 0x1A, 0xFE, 0x82, 0xC4, 0xDB, 0x00, 0xFF};
    const std::uint8_t colours[] = {Colour::Cyan, Colour::Red, Colour::LightGrey, Colour::DarkGrey,
                                    Colour::Yellow};
    std::mt19937 random(20260112);
    ScreenGrid shown = Console::makeGrid(rows, cols, Colour::LightGrey);
    ConsoleModel console{
        rows, cols,
        std::vector<ConsoleCell>(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols),
                                 ConsoleCell{u' ', Colour::LightGrey})};
    ScreenGrid drawn = shown;

    for (int step = 0; step < 200; ++step) {
        scatter(drawn, random, bytes, colours);
        for (const ConsoleRect& rect : Console::consoleOutputRects(shown, drawn)) {
            eachCell(rect, [&](int row, int col, const ConsoleCell&) {
                ASSERT_FALSE(
                    Console::looksSame(Console::cellAt(shown, row, col), Console::cellAt(drawn, row, col)))
                    << "step " << step << " wrote an unchanged cell at " << row << "," << col;
            });
            console.write(rect);
        }
        shown = drawn;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                const Cell& want = Console::cellAt(drawn, r, c);
                const ConsoleCell& got = console.cells[static_cast<std::size_t>((r - 1) * cols + (c - 1))];
                ASSERT_EQ(got.glyph, Console::glyphUtf16(want.byte))
                    << "step " << step << " at " << r << "," << c;
                if (got.glyph != u' ') {
                    ASSERT_EQ(got.attribute, want.colour) << "step " << step << " at " << r << "," << c;
                }
            }
        }
    }
}

// Without colour a blank's colour is seen (a reverse blank is a light
// grey cell), so the rectangles must bring every cell, blanks included, to the
// attribute it has without colour, and write no cell the console already
// shows as it should.
TEST(ConsoleRectRandom, WithoutColourEveryCellEndsInItsShadeAndNoneIsWrittenInVain)
{
    constexpr int rows = 25, cols = 80;
    // One blank byte: the other bytes drawn blank are the same code unit,
    // which the rectangles leave to the glyphs' own comparison.
    const std::uint8_t bytes[] = {' ', 'A', 0x1A, 0xFE};
    const std::uint8_t colours[] = {Colour::Red, Colour::LightGrey, Colour::DarkGrey};
    std::mt19937 random(20261225);
    ScreenGrid shown = Console::makeGrid(rows, cols, Colour::LightGrey);
    std::vector<ConsoleCell> console(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols),
                                     ConsoleCell{u' ', Colour::LightGrey});
    ScreenGrid drawn = shown;
    for (int step = 0; step < 200; ++step) {
        scatter(drawn, random, bytes, colours);
        for (const ConsoleRect& rect :
             Console::consoleOutputRects(shown, drawn, Console::GlyphSet::Glyphs, true))
            eachCell(rect, [&](int row, int col, const ConsoleCell& written) {
                ConsoleCell& cell = console[static_cast<std::size_t>((row - 1) * cols + (col - 1))];
                ASSERT_FALSE(cell.glyph == written.glyph && cell.attribute == written.attribute)
                    << "step " << step << " wrote an unchanged cell";
                cell = written;
            });
        shown = drawn;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                const ConsoleCell want =
                    Console::consoleCell(Console::cellAt(drawn, r, c), Console::GlyphSet::Glyphs, true);
                const ConsoleCell& got = console[static_cast<std::size_t>((r - 1) * cols + (c - 1))];
                ASSERT_EQ(got.glyph, want.glyph) << "step " << step << " at " << r << "," << c;
                ASSERT_EQ(got.attribute, want.attribute) << "step " << step << " at " << r << "," << c;
            }
        }
    }
}

}   // namespace
