// The screen update is checked the way a user sees it: its bytes are fed to
// a real terminal emulator, whose cells must then equal the drawn grid.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <vterm.h>

#include "console/Cp437.h"
#include "console/ScreenGrid.h"

using namespace Console;

namespace {

char32_t firstCodePoint(std::string_view utf8)
{
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    if (b(0) < 0x80)
        return b(0);
    if (b(0) < 0xE0)
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

struct Emulator {
    VTerm* vt;
    VTermScreen* screen;
    Emulator(int rows, int cols) : vt(vterm_new(rows, cols))
    {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int col)
    {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &c);
        return c;
    }
    VTermPos cursor()
    {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        return pos;
    }
};

// The terminal's palette index of a text colour: ANSI orders the colours
// red-green-blue where the text palette orders them blue-green-red.
int terminalIndex(std::uint8_t colour)
{
    static constexpr int swapped[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return swapped[colour & 7] + (colour & 8);
}

// The view and the emulator right after the console's clear.
TerminalView clearedView(Emulator& emulator, int rows, int cols)
{
    TerminalView view;
    view.shown = makeGrid(rows, cols, 7);
    view.cursorKnown = true;
    view.pen = 7;
    emulator.feed(colourSequence(7, false) + "\x1b[H\x1b[2J");
    return view;
}

void expectShows(Emulator& emulator, const ScreenGrid& drawn, const std::string& context)
{
    for (int r = 1; r <= drawn.rows; ++r) {
        for (int c = 1; c <= drawn.cols; ++c) {
            const Cell& want = cellAt(drawn, r, c);
            VTermScreenCell got = emulator.cell(r, c);
            char32_t glyph = firstCodePoint(glyphUtf8(want.byte));
            char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
            ASSERT_EQ(shown, glyph) << context << " at " << r << "," << c;
            if (glyph != U' ') {
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg)) << context << " at " << r << "," << c;
                ASSERT_EQ(got.fg.indexed.idx, terminalIndex(want.colour)) << context << " at " << r << "," << c;
            }
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.bg) && got.bg.indexed.idx == 0)
                << context << " background at " << r << "," << c;
        }
    }
}

}  // namespace

class ScreenGridRandom : public testing::TestWithParam<bool> {};

// With and without bare line feeds as moves down.
TEST_P(ScreenGridRandom, ChangesShowExactlyTheDrawnGrid)
{
    constexpr int rows = 25, cols = 80;
    const std::uint8_t bytes[] = {' ', 'A', 'z', '(', 0x1A, 0xFE, 0x82, 0xC4, 0xDB, 0x00, 0xFF, 0x07, 0x1B};
    const std::uint8_t colours[] = {3, 4, 7, 8, 14, 15, 0, 9};
    std::mt19937 random(20261223);
    Emulator emulator(rows, cols);
    TerminalView view = clearedView(emulator, rows, cols);
    view.lineFeedKeepsColumn = GetParam();
    ScreenGrid drawn = makeGrid(rows, cols, 7);

    for (int step = 0; step < 300; ++step) {
        // Changes of every shape: single cells, runs along a row, cells in
        // the last column, spread over the screen.
        int changes = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < changes; ++i) {
            int r = 1 + static_cast<int>(random() % rows);
            int c = step % 7 == 0 ? cols : 1 + static_cast<int>(random() % cols);
            int run = 1 + static_cast<int>(random() % 6);
            for (int k = 0; k < run && c + k <= cols; ++k)
                cellAt(drawn, r, c + k) = Cell{bytes[random() % std::size(bytes)], colours[random() % std::size(colours)]};
        }
        std::string out;
        renderUpdate(view, drawn, true, out);
        emulator.feed(out);
        expectShows(emulator, drawn, "step " + std::to_string(step));
        VTermPos cursor = emulator.cursor();
        ASSERT_EQ(cursor.row + 1, view.row) << "step " << step;
        ASSERT_EQ(cursor.col + 1, std::min(view.col, cols)) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(LineFeeds, ScreenGridRandom, testing::Bool());

TEST(ScreenGridUpdate, UnchangedGridSendsNothing)
{
    Emulator emulator(25, 80);
    TerminalView view = clearedView(emulator, 25, 80);
    ScreenGrid drawn = makeGrid(25, 80, 7);
    cellAt(drawn, 3, 5) = Cell{'x', 4};
    std::string first;
    renderUpdate(view, drawn, true, first);
    std::string second;
    renderUpdate(view, drawn, true, second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, "");
}

// Moves between cells are the shortest form: what a key in the menu costs
// depends on it.
TEST(ScreenGridUpdate, MovesTakeTheShortestForm)
{
    struct Case {
        int fromRow, fromCol, toRow, toCol;
        std::string expected;
    };
    const Case cases[] = {
        {6, 2, 7, 1, "\r\n"},           // next row, column 1
        {6, 5, 6, 3, "\b\b"},           // two back
        {6, 10, 6, 1, "\r"},
        {6, 1, 6, 40, "\x1b[39C"},
        {22, 28, 6, 1, "\x1b[6H"},      // absolute is shortest here
        {1, 1, 1, 1, ""},
        {6, 81, 7, 1, "\r\n"},          // from a pending wrap
        {6, 81, 6, 80, "\r\x1b[79C"},   // a pending wrap: any move clears it first
    };
    for (const Case& c : cases) {
        TerminalView view;
        view.shown = makeGrid(25, 80, 7);
        view.cursorKnown = true;
        view.row = c.fromRow;
        view.col = c.fromCol;
        std::string out;
        appendMove(view, c.toRow, c.toCol, out);
        EXPECT_EQ(out, c.expected) << c.fromRow << "," << c.fromCol << " -> " << c.toRow << "," << c.toCol;
    }
}

TEST(ScreenGridUpdate, NonUtf8TerminalsGetAsciiLookAlikes)
{
    TerminalView view;
    view.shown = makeGrid(2, 10, 7);
    view.cursorKnown = true;
    view.pen = 7;
    ScreenGrid drawn = makeGrid(2, 10, 7);
    cellAt(drawn, 1, 1) = Cell{0x1A, 7};
    cellAt(drawn, 1, 2) = Cell{0xFE, 7};
    std::string out;
    renderUpdate(view, drawn, false, out);
    EXPECT_EQ(out, std::string(1, glyphAscii(0x1A)) + glyphAscii(0xFE));
    for (char byte : out)
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F);
}
