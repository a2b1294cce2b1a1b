// The screen update is checked the way a user sees it: its bytes are fed to
// a real terminal emulator, whose cells must then equal the drawn grid.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include <vterm.h>

#include "terminal/pure/Cp437.h"
#include "terminal/pure/CursorMoves.h"
#include "terminal/pure/FrameOrder.h"
#include "terminal/pure/ScreenGrid.h"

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
    int penColour()
    {
        VTermValue value{};
        vterm_state_get_penattr(vterm_obtain_state(vt), VTERM_ATTR_FOREGROUND, &value);
        return VTERM_COLOR_IS_INDEXED(&value.color) ? value.color.indexed.idx : -1;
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

// Takes the view's cursor to (row, col) the shortest way that prints
// nothing, as the encoder moves it between pieces.
void appendMove(TerminalView& view, int row, int col, std::string& out)
{
    const MoveRules rules{view.shown.cols, view.lineFeedKeepsColumn};
    appendMoveSteps(shortestMove(rules, Cursor{view.row, view.col, view.cursorKnown}, row, col), out);
    view.row = row;
    view.col = col;
    view.cursorKnown = true;
}

// The view and the emulator right after the console's clear.
TerminalView clearedView(Emulator& emulator, int rows, int cols)
{
    TerminalView view;
    view.shown = makeGrid(rows, cols, Colour::LightGrey);
    view.cursorKnown = true;
    view.pen = Colour::LightGrey;
    emulator.feed(colourSequence(Colour::LightGrey, false) + "\x1b[H\x1b[2J");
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
                ASSERT_EQ(got.fg.indexed.idx, terminalIndex(want.colour))
                    << context << " at " << r << "," << c;
            }
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.bg) && got.bg.indexed.idx == 0)
                << context << " background at " << r << "," << c;
            ASSERT_FALSE(got.attrs.bold || got.attrs.underline || got.attrs.reverse || got.attrs.blink)
                << context << " attributes at " << r << "," << c;
        }
    }
}

}   // namespace

// The cursor and the pen after an update are what the view says.
void expectCursorAndPen(Emulator& emulator, const TerminalView& view, int cols, const std::string& context)
{
    VTermPos cursor = emulator.cursor();
    ASSERT_EQ(cursor.row + 1, view.row) << context;
    ASSERT_EQ(cursor.col + 1, std::min(view.col, cols)) << context;
    ASSERT_EQ(emulator.penColour(), terminalIndex(static_cast<std::uint8_t>(view.pen))) << context;
}

class ScreenGridRandom : public testing::TestWithParam<bool> {};

// With and without bare line feeds as moves down. The frames come in every
// size the encoder treats its own way: a few changes (every order tried),
// some dozens (orders compared) and many (row order), in clusters at the
// screen's edges too: the top row, where a reverse index would scroll, and
// the last column, where a printed cell leaves a wrap pending.
TEST_P(ScreenGridRandom, ChangesShowExactlyTheDrawnGrid)
{
    constexpr int rows = 25, cols = 80;
    const std::uint8_t bytes[] = {' ', 'A', 'z', '(', 0x1A, 0xFE, 0x82, 0xC4, 0xDB, 0x00, 0xFF, 0x07, 0x1B};
    const std::uint8_t colours[] = {3, 4, 7, 8, 14, 15, 0, 9};
    std::mt19937 random(20261223);
    Emulator emulator(rows, cols);
    TerminalView view = clearedView(emulator, rows, cols);
    view.lineFeedKeepsColumn = GetParam();
    ScreenGrid drawn = makeGrid(rows, cols, Colour::LightGrey);

    for (int step = 0; step < 400; ++step) {
        const int shape = step % 5;
        const int changes = shape == 0   ? 1 + static_cast<int>(random() % 3)
                            : shape == 4 ? 60 + static_cast<int>(random() % 80)
                                         : 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < changes; ++i) {
            int r = 1 + static_cast<int>(random() % rows);
            int c = step % 7 == 0 ? cols : 1 + static_cast<int>(random() % cols);
            if (shape == 1) {
                r = 1 + static_cast<int>(random() % 3);   // about the top rows
                c = 1 + static_cast<int>(random() % 4);
            } else if (shape == 2) {
                r = 1 + static_cast<int>(random() % rows);   // about the last column
                c = cols - static_cast<int>(random() % 3);
            }
            int run = 1 + static_cast<int>(random() % 6);
            for (int k = 0; k < run && c + k <= cols; ++k)
                cellAt(drawn, r, c + k) =
                    Cell{bytes[random() % std::size(bytes)], colours[random() % std::size(colours)]};
        }
        std::string out;
        renderUpdate(view, drawn, true, out);
        emulator.feed(out);
        const std::string context = "step " + std::to_string(step);
        expectShows(emulator, drawn, context);
        expectCursorAndPen(emulator, view, cols, context);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(LineFeeds, ScreenGridRandom, testing::Bool());

// Without colour (NO_COLOR) the cells show in two shades: reverse video for
// dark grey, plain for every other colour, and no colour sent. A blank is
// seen in reverse video, so blanks between the shades must be printed too.
TEST(ScreenGridMonochrome, ChangesShowExactlyTheShades)
{
    constexpr int rows = 25, cols = 80;
    const std::uint8_t bytes[] = {' ', 'A', 0x1A, 0xFE, 0x00, 0xFF, 0xC4};
    const std::uint8_t colours[] = {Colour::Cyan,     Colour::Red,      Colour::LightGrey,
                                    Colour::DarkGrey, Colour::DarkGrey, Colour::Yellow};
    std::mt19937 random(20261225);
    Emulator emulator(rows, cols);
    TerminalView view;
    view.monochrome = true;
    view.shown = makeGrid(rows, cols, Colour::LightGrey);
    view.cursorKnown = true;
    view.pen = Colour::LightGrey;
    emulator.feed(colourSequence(Colour::LightGrey, false, true) + "\x1b[H\x1b[2J");
    ScreenGrid drawn = makeGrid(rows, cols, Colour::LightGrey);

    for (int step = 0; step < 300; ++step) {
        const int changes = 1 + static_cast<int>(random() % (step % 3 == 0 ? 80 : 8));
        for (int i = 0; i < changes; ++i) {
            const int r = 1 + static_cast<int>(random() % rows);
            const int c = 1 + static_cast<int>(random() % cols);
            const int run = 1 + static_cast<int>(random() % 6);
            for (int k = 0; k < run && c + k <= cols; ++k)
                cellAt(drawn, r, c + k) =
                    Cell{bytes[random() % std::size(bytes)], colours[random() % std::size(colours)]};
        }
        std::string out;
        renderUpdate(view, drawn, true, out);
        emulator.feed(out);
        for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 2)) {
            std::size_t end = at + 2;
            while (end < out.size() &&
                   (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == ';'))
                ++end;
            const std::string parameters = out.substr(at + 2, end - at - 2);
            if (end < out.size() && out[end] == 'm') {
                ASSERT_TRUE(parameters.empty() || parameters == ";7" || parameters == "7" ||
                            parameters == "27")
                    << "SGR " << parameters << " at step " << step;
            }
        }
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                const Cell& want = cellAt(drawn, r, c);
                VTermScreenCell got = emulator.cell(r, c);
                const char32_t glyph = firstCodePoint(glyphUtf8(want.byte));
                const char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
                ASSERT_EQ(shown, glyph) << "step " << step << " at " << r << "," << c;
                ASSERT_EQ(got.attrs.reverse != 0, want.colour == Colour::DarkGrey)
                    << "step " << step << " at " << r << "," << c;
                ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&got.fg)) << "step " << step << " at " << r << "," << c;
            }
        }
    }
}

// Before any pen is set the terminal's background is not known: a blank
// printed then must not take it over, nor a blank printed again as a move.
TEST(ScreenGridUpdate, BlanksGetTheBlackBackgroundBeforeAnyPen)
{
    Emulator emulator(5, 20);
    emulator.feed("[44;1mx[3;10HAB[1;1H");   // a blue background and bold, left by someone else
    TerminalView view;
    view.shown = makeGrid(5, 20, Colour::LightGrey);
    cellAt(view.shown, 1, 1) = Cell{'x', Colour::LightGrey};
    cellAt(view.shown, 3, 10) = Cell{'A', Colour::LightGrey};
    cellAt(view.shown, 3, 11) = Cell{'B', Colour::LightGrey};
    view.cursorKnown = true;
    ScreenGrid drawn = makeGrid(5, 20, Colour::LightGrey);   // all blank: every changed cell becomes a blank
    std::string out;
    renderUpdate(view, drawn, true, out);
    emulator.feed(out);
    for (auto [r, c] : {std::pair{1, 1}, std::pair{3, 10}, std::pair{3, 11}}) {
        VTermScreenCell got = emulator.cell(r, c);
        EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&got.bg) && got.bg.indexed.idx == 0) << r << "," << c;
        EXPECT_FALSE(got.attrs.bold) << r << "," << c;
    }
    EXPECT_GE(view.pen, 0);
}

// What the menu's keys cost: the arrow moved down, up and round, and the
// mark with the figure. Each is the shortest sequence there is from that
// cursor and pen (the benchmark's oracle finds the same), and each shows
// right through the emulator.
TEST(ScreenGridUpdate, MenuUpdatesTakeTheFewestBytes)
{
    struct Case {
        const char* name;
        int arrowFrom, arrowTo;   // rows of the red arrow in column 1
        bool toggleMark;          // the light grey mark in column 3 of the arrow's row, and a figure
        std::size_t expected;
    };
    const Case cases[] = {
        {"down", 9, 10, false, 7},   // BS, blank, LF, BS, arrow
        {"up", 10, 9, false, 8},     // BS, blank, ESC M, BS, arrow
        {"down from the last", 22, 6, false, 9},
        {"up from the first", 6, 22, false, 10},
        {"up to the top row", 2, 1, false, 8},
        {"mark", 6, 6, true, 16},
    };
    for (const Case& c : cases) {
        Emulator emulator(25, 80);
        TerminalView view = clearedView(emulator, 25, 80);
        view.lineFeedKeepsColumn = true;
        ScreenGrid drawn = makeGrid(25, 80, Colour::LightGrey);
        for (int row = 6; row <= 22; ++row) {
            cellAt(drawn, row, 2) = Cell{'(', Colour::LightGrey};
            cellAt(drawn, row, 4) = Cell{')', Colour::LightGrey};
        }
        cellAt(drawn, 6, 52) = Cell{'4', Colour::LightGrey};
        cellAt(drawn, 6, 53) = Cell{'1', Colour::LightGrey};
        cellAt(drawn, c.arrowFrom, 1) = Cell{0x1A, Colour::Red};
        std::string first;
        renderUpdate(view, drawn, true, first);
        // The arrow drawn last, as a key leaves it: pen red, cursor after it.
        std::string arrow;
        appendMove(view, c.arrowFrom, 1, arrow);
        arrow += colourSequence(Colour::Red, true) + std::string(glyphUtf8(0x1A));
        view.pen = Colour::Red;
        view.col = 2;
        emulator.feed(first + arrow);

        cellAt(drawn, c.arrowFrom, 1) = Cell{' ', Colour::Red};
        cellAt(drawn, c.arrowTo, 1) = Cell{0x1A, Colour::Red};
        if (c.toggleMark) {
            cellAt(drawn, c.arrowTo, 3) = Cell{0xFE, Colour::LightGrey};
            cellAt(drawn, 6, 52) = Cell{'3', Colour::LightGrey};
            cellAt(drawn, 6, 53) = Cell{'3', Colour::LightGrey};
        }
        std::string out;
        renderUpdate(view, drawn, true, out);
        emulator.feed(out);
        EXPECT_EQ(out.size(), c.expected) << c.name;
        expectShows(emulator, drawn, c.name);
    }
}

TEST(ScreenGridUpdate, UnchangedGridSendsNothing)
{
    Emulator emulator(25, 80);
    TerminalView view = clearedView(emulator, 25, 80);
    ScreenGrid drawn = makeGrid(25, 80, Colour::LightGrey);
    cellAt(drawn, 3, 5) = Cell{'x', Colour::Red};
    std::string first;
    renderUpdate(view, drawn, true, first);
    std::string second;
    renderUpdate(view, drawn, true, second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, "");
}

// Moves between cells are the shortest form: what a key in the menu costs
// depends on it. Each is also checked through the emulator.
TEST(ScreenGridUpdate, MovesTakeTheShortestForm)
{
    struct Case {
        int fromRow, fromCol, toRow, toCol;
        bool lineFeedKeepsColumn;
        std::string expected;
    };
    const Case cases[] = {
        {6, 2, 7, 1, false, "\r\n"},   // next row, column 1
        {6, 2, 7, 2, true, "\n"},      // a bare LF where it keeps the column
        {6, 2, 7, 2, false, "\x1b[B"},     {6, 5, 6, 3, false, "\b\b"},   // two back
        {6, 10, 6, 1, false, "\r"},        {6, 1, 6, 40, false, "\x1b[39C"},
        {6, 70, 6, 5, false, "\x1b[5G"},     // to a column: shorter than 65 back
        {22, 28, 6, 1, false, "\x1b[6H"},    // absolute is shortest here
        {22, 28, 20, 1, false, "\x1b[2F"},   // two rows up, to column 1
        {6, 28, 10, 1, false, "\x1b[4E"},    // four rows down, to column 1
        {10, 2, 9, 2, false, "\x1bM"},       // one row up: reverse index
        {2, 2, 1, 2, false, "\x1bM"},        // to the top row, from below it: no scroll
        {15, 20, 5, 20, false, "\x1b[5d"},   // to a row, the column kept
        {1, 1, 1, 1, false, ""},           {6, 81, 7, 1, true, "\r\n"},   // from a pending wrap
        {6, 81, 6, 80, false, "\x1b[80G"},   // a pending wrap: any move clears it first
        {6, 81, 7, 80, true, "\x1b[B"},      // no bare LF from a pending wrap
    };
    for (const Case& c : cases) {
        const std::string context = std::to_string(c.fromRow) + "," + std::to_string(c.fromCol) + " -> " +
                                    std::to_string(c.toRow) + "," + std::to_string(c.toCol);
        TerminalView view;
        view.shown = makeGrid(25, 80, Colour::LightGrey);
        view.cursorKnown = true;
        view.row = c.fromRow;
        view.col = c.fromCol;
        view.lineFeedKeepsColumn = c.lineFeedKeepsColumn;
        std::string out;
        appendMove(view, c.toRow, c.toCol, out);
        EXPECT_EQ(out, c.expected) << context;

        Emulator emulator(25, 80);
        // Reach the start as a terminal would: a pending wrap by printing the last column.
        emulator.feed(c.fromCol > 80
                          ? "\x1b[" + std::to_string(c.fromRow) + ";80Hx"
                          : "\x1b[" + std::to_string(c.fromRow) + ";" + std::to_string(c.fromCol) + "H");
        emulator.feed(out);
        VTermPos cursor = emulator.cursor();
        EXPECT_EQ(cursor.row + 1, c.toRow) << context;
        EXPECT_EQ(cursor.col + 1, c.toCol) << context;
    }
}

// Cells that already look right are printed again as a move where that is
// shorter, but only where the pen shows them right: a blank in any pen, a
// character only in its own colour.
TEST(ScreenGridUpdate, CellsArePrintedAgainOnlyInTheirOwnColour)
{
    struct Case {
        const char* name;
        Cell before;            // the cell at column 1, already shown
        std::string expected;   // from column 5, pen 7, to column 2
    };
    const Case cases[] = {
        {"blank", Cell{' ', Colour::Red}, "\r Z"},   // CR, the blank again, then the change
        {"same colour", Cell{'q', Colour::LightGrey}, "\rqZ"},
        {"other colour", Cell{'q', Colour::Red}, "\b\b\bZ"},   // not "\rq": q would turn light grey
    };
    for (const Case& c : cases) {
        Emulator emulator(3, 10);
        TerminalView view = clearedView(emulator, 3, 10);
        ScreenGrid drawn = makeGrid(3, 10, Colour::LightGrey);
        cellAt(drawn, 1, 1) = c.before;
        std::string setUp;
        renderUpdate(view, drawn, true, setUp);
        std::string park;
        appendMove(view, 1, 5, park);
        setUp += park + colourSequence(Colour::LightGrey, true);
        view.pen = Colour::LightGrey;
        emulator.feed(setUp);

        cellAt(drawn, 1, 2) = Cell{'Z', Colour::LightGrey};
        std::string out;
        renderUpdate(view, drawn, true, out);
        emulator.feed(out);
        EXPECT_EQ(out, c.expected) << c.name;
        expectShows(emulator, drawn, c.name);
    }
}

TEST(ScreenGridUpdate, NonUtf8TerminalsGetAsciiLookAlikes)
{
    TerminalView view;
    view.shown = makeGrid(2, 10, Colour::LightGrey);
    view.cursorKnown = true;
    view.pen = Colour::LightGrey;
    ScreenGrid drawn = makeGrid(2, 10, Colour::LightGrey);
    cellAt(drawn, 1, 1) = Cell{0x1A, Colour::LightGrey};
    cellAt(drawn, 1, 2) = Cell{0xFE, Colour::LightGrey};
    std::string out;
    renderUpdate(view, drawn, false, out);
    EXPECT_EQ(out, std::string(1, glyphAscii(0x1A)) + glyphAscii(0xFE));
    for (char byte : out)
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F);
}

namespace {

void putText(ScreenGrid& grid, int row, std::string_view text, std::uint8_t colour)
{
    for (int c = 1; c <= grid.cols; ++c)
        cellAt(grid, row, c) = Cell{' ', Colour::LightGrey};
    for (std::size_t i = 0; i < text.size(); ++i)
        cellAt(grid, row, static_cast<int>(i) + 1) = Cell{static_cast<std::uint8_t>(text[i]), colour};
}

}   // namespace

// Blanks are erased where that is shorter than printing them: the end of a
// row (ESC [ K) or a long run of cells (ESC [ n X), only with a pen known,
// so that the erase paints black as the clear does, and never past a cell
// that is to show something. Each update is checked through the emulator.
TEST(ScreenGridErase, BlanksAreErasedWhereShorter)
{
    struct Case {
        const char* name;
        const char* before;   // row 2 from column 1, in yellow
        const char* after;
        bool penUnknown;        // someone else's pen (blue on bold) before the update
        std::string expected;   // the update's bytes
    };
    const Case cases[] = {
        {"the end of a row", "Korvid menu options", "Korvid", false, "\x1b[8G\x1b[K"},
        {"a whole row", "Korvid menu options", "", false, "\r\x1b[K"},
        {"two stretches and the blanks between", "ab cd      ef    gh", "ab", false, "\x1b[4G\x1b[K"},
        {"a run inside the row", "ab cdefghij klmnop", "ab          klmnop", false, "\x1b[4G\x1b[8X"},
        {"a short end printed", "Korvid ab", "Korvid", false, "\b\b  "},
        {"from a pending wrap", "abcdefghijklmnopqrst", "abcdefghijklmnop", false, "\b\b\b\x1b[K"},
        {"a pen set first", "Korvid menu options", "Korvid", true, "\x1b[8G\x1b[;37;40m\x1b[K"},
    };
    for (const Case& c : cases) {
        Emulator emulator(5, 20);
        TerminalView view = clearedView(emulator, 5, 20);
        ScreenGrid drawn = makeGrid(5, 20, Colour::LightGrey);
        putText(drawn, 2, c.before, Colour::Yellow);
        std::string first;
        renderUpdate(view, drawn, true, first);
        emulator.feed(first);
        if (c.penUnknown) {
            emulator.feed("\x1b[44;1m");
            view.pen = -1;
        }
        putText(drawn, 2, c.after, Colour::Yellow);
        std::string out;
        renderUpdate(view, drawn, true, out);
        emulator.feed(out);
        EXPECT_EQ(out, c.expected) << c.name;
        expectShows(emulator, drawn, c.name);
        expectCursorAndPen(emulator, view, 20, c.name);
    }
}

// Text shortened, blanked and written again at random, across whole rows
// and at their ends: whatever the erases reach must be blank on black, and
// the cells after them what was drawn.
TEST(ScreenGridErase, RandomBlankingShowsExactlyTheDrawnGrid)
{
    constexpr int rows = 25, cols = 80;
    std::mt19937 random(20261225);
    Emulator emulator(rows, cols);
    TerminalView view = clearedView(emulator, rows, cols);
    ScreenGrid drawn = makeGrid(rows, cols, Colour::LightGrey);
    std::size_t erases = 0;
    for (int step = 0; step < 300; ++step) {
        for (int i = 0; i < 1 + static_cast<int>(random() % 6); ++i) {
            const int r = 1 + static_cast<int>(random() % rows);
            const int from = 1 + static_cast<int>(random() % cols);
            const int length = 1 + static_cast<int>(random() % (step % 2 == 0 ? cols : 12));
            const bool blank = random() % 2 == 0;
            const std::uint8_t colour = random() % 2 == 0 ? Colour::Yellow : Colour::Cyan;
            for (int col = from; col < from + length && col <= cols; ++col)
                cellAt(drawn, r, col) =
                    blank ? Cell{random() % 4 == 0 ? std::uint8_t{0xFF} : std::uint8_t{' '}, colour}
                          : Cell{static_cast<std::uint8_t>('a' + random() % 26), colour};
        }
        std::string out;
        renderUpdate(view, drawn, true, out);
        for (const char* erase : {"\x1b[K", "X"})
            for (std::size_t at = out.find(erase); at != std::string::npos; at = out.find(erase, at + 1))
                ++erases;
        emulator.feed(out);
        const std::string context = "step " + std::to_string(step);
        expectShows(emulator, drawn, context);
        expectCursorAndPen(emulator, view, cols, context);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(erases, 0u) << "the frames exercised no erase";
}
