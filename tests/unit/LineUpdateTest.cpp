// The line input's drawing: its rows as a grid from the prompt's row,
// encoded by the frame encoder with moves that count from the cursor. The
// bytes each edit costs, and a terminal fed them shows the line as the
// editor has it, over any row wrap.
#include <vterm.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/pure/LineEditor.h"
#include "terminal/pure/VtOutput.h"

namespace {

using Console::feedLineKey;
using Console::Key;
using Console::LineEditor;

// The line's rows as the console keeps them, and the encoder's side of a
// terminal that is sent their frames: the prompt printed before them, the
// pen known, the cursor shown after it.
struct LineRows {
    int startCol;
    int width;
    Console::VtScreen screen;
    Console::ScreenGrid shown;
    Console::ScreenGrid drawn;
    bool started = false;

    LineRows(int cols, int start) : startCol(start), width(cols)
    {
        screen.utf8 = false;
        screen.view.pen = Colour::LightGrey;
        shown = Console::makeGrid(Console::lineRows(start, cols), cols, Colour::LightGrey);
        drawn = shown;
    }
    // The bytes a terminal is sent for the line's update.
    std::string update(const LineEditor& line)
    {
        Console::layLine(drawn, startCol, line.text, Colour::LightGrey);
        const Console::LineCell cursor = Console::lineCell(startCol, width, line.cursor);
        const Console::OutputPiece start[] = {Console::gridAtCursorPiece(startCol)};
        Console::ScreenFrame frame;
        if (!std::exchange(started, true))
            frame.straight = start;
        frame.shown = &shown;
        frame.wanted = &drawn;
        frame.cursorRow = cursor.row;
        frame.cursorCol = cursor.col;
        frame.cursorShown = true;
        std::string bytes;
        Console::encodeFrame(screen, frame, bytes);
        shown = drawn;
        return bytes;
    }
};

// At the limit, 255 characters after at most 9 prompt cells fill 264 cells, which is 27 rows of
// 10. Were the screen to scroll, the prompt would leave row 0 and the checks below would fail.
constexpr int screenRows = 30;   // room for a line at the limit wrapped on 10 columns

using Console::byteKey;
using Console::extendedKey;

// A terminal of the given width, with a prompt of startCol - 1 cells on
// its top row and the cursor after it.
struct Screen {
    // The deleter is a function pointer, so it has to be given here; a default-made one would be
    // null.
    std::unique_ptr<VTerm, decltype(&vterm_free)> vt{nullptr, vterm_free};
    // Belongs to vt and goes away with it, so it is never freed on its own.
    VTermScreen* screen = nullptr;
    int width;
    // Counted from 1, as terminal columns are, while libvterm counts rows and columns from 0.
    int startCol;

    Screen(int cols, int start) : width(cols), startCol(start)
    {
        vt.reset(vterm_new(screenRows, cols));
        vterm_set_utf8(vt.get(), 1);
        screen = vterm_obtain_screen(vt.get());
        // libvterm wants the screen reset once before it is fed.
        vterm_screen_reset(screen, 1);
        // A start of 1 means no prompt. It must not be 0, as the cast would turn -1 into a huge
        // length.
        feed(std::string(static_cast<std::size_t>(start - 1), 'P'));
    }
    void feed(const std::string& bytes) { vterm_input_write(vt.get(), bytes.data(), bytes.size()); }
    char at(int row, int col) const
    {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
        // libvterm reports an erased cell as 0. Reading it as a blank makes an erased cell and an
        // overwritten one equal, so the drawing may clear old text either way. The cast to char is
        // enough for the ASCII text used here.
        return cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
    }
    // Empty when the screen shows the prompt, then text, blanks after it,
    // and the cursor on the editor's position; else what differs.
    std::string differs(const LineEditor& line) const
    {
        for (int col = 0; col < startCol - 1; ++col)
            if (at(0, col) != 'P')
                return "the prompt was overwritten at column " + std::to_string(col + 1);
        // Runs on to the last cell of the screen, not just to the end of the text, so letters left
        // behind by a line that became shorter are found.
        for (int pos = 0; pos < screenRows * width - (startCol - 1); ++pos) {
            // Cells are numbered through the rows: with width 10 and startCol 8, position 3 is
            // cell 10, the first column of row 1.
            const int cell = startCol - 1 + pos;
            const char want = static_cast<std::size_t>(pos) < line.text.size() ? line.text[pos] : ' ';
            if (at(cell / width, cell % width) != want)
                return "position " + std::to_string(pos) + " shows '" + at(cell / width, cell % width) +
                       "', not '" + want + "'";
        }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &cursor);
        // When the text ends exactly in the last column, this is the first cell of the next row. A
        // cursor left hanging at the right edge therefore counts as wrong.
        const int cell = startCol - 1 + static_cast<int>(line.cursor);
        if (cursor.row != cell / width || cursor.col != cell % width)
            return "cursor at " + std::to_string(cursor.row) + "," + std::to_string(cursor.col) + ", not " +
                   std::to_string(cell / width) + "," + std::to_string(cell % width);
        return {};
    }
};

struct UpdateCase {
    // Printed with a failure but not used as the test's name, so blanks and commas are fine here.
    std::string name;
    int width;
    int startCol;
    std::string start;   // '|' where the cursor stands
    bool insertMode;
    std::vector<Key> keys;
    bool oneFrame;       // all keys applied, then drawn once; else a frame each
    std::string bytes;   // every frame's bytes, one after the other
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

// One key per character, so "cd" stands for two keys in a row.
std::vector<Key> typed(const std::string& text)
{
    std::vector<Key> keys;
    for (char c : text)
        keys.push_back(byteKey(static_cast<std::uint8_t>(c)));
    return keys;
}

class LineUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(LineUpdateTest, SendsTheChangeAlone)
{
    const UpdateCase& c = GetParam();
    Screen screen(c.width, c.startCol);
    const std::size_t bar = c.start.find('|');
    LineEditor line{c.start.substr(0, bar) + c.start.substr(bar + 1), bar, c.insertMode};
    LineRows rows(c.width, c.startCol);
    screen.feed(rows.update(line));
    ASSERT_EQ(screen.differs(line), "") << "the first drawing";

    std::string sent;
    for (const Key& key : c.keys) {
        feedLineKey(line, key);
        if (!c.oneFrame)
            sent += rows.update(line);
    }
    if (c.oneFrame)
        sent += rows.update(line);
    screen.feed(sent);
    EXPECT_EQ(sent, c.bytes);
    EXPECT_EQ(screen.differs(line), "");
}

using Console::Scan::CtrlEnd;
using Console::Scan::End;
using Console::Scan::Home;
using Console::Scan::Left;
// The proceed prompt: the line starts in column 23 of 80.
constexpr int promptCol = 23;

// Backspace on "ab|c" steps back, writes c over the b, blanks the old c and steps back twice, to
// stand after a. Short moves go as plain backspaces and longer ones as a sequence: six cells take
// "\x1b[6D", four bytes instead of six. In the wrapped rows the line starts at column 8 of 10, so
// "abc" fills row 0 and the cursor waits on row 1. Deleting the c then means going up one row,
// right nine cells, and erasing from there.
INSTANTIATE_TEST_SUITE_P(
    LineEditor, LineUpdateTest,
    ::testing::Values(
        UpdateCase{"a letter at the end", 80, promptCol, "ab|", false, typed("c"), false, "c"},
        UpdateCase{"seven keys, typing and Backspace",
                   80,
                   promptCol,
                   "|",
                   false,
                   {byteKey('y'), byteKey('e'), byteKey('x'), byteKey('\b'), byteKey('s'), byteKey('\b'),
                    byteKey('\b')},
                   false,
                   "yex\b \bs\b \b\b \b"},
        UpdateCase{"26 letters queued, one frame", 80, promptCol, "|", false,
                   typed("abcdefghijklmnopqrstuvwxyz"), true, "abcdefghijklmnopqrstuvwxyz"},
        UpdateCase{"Home, End and Enter's end with nothing to change",
                   80,
                   promptCol,
                   "|",
                   false,
                   {extendedKey(Home), extendedKey(End)},
                   false,
                   ""},
        UpdateCase{"End at the end", 80, promptCol, "yes|", false, {extendedKey(End)}, false, ""},
        UpdateCase{"Home from six letters in",
                   80,
                   promptCol,
                   "abcdef|",
                   false,
                   {extendedKey(Home)},
                   false,
                   "\x1b[6D"},
        UpdateCase{"Left twice",
                   80,
                   promptCol,
                   "abcdef|",
                   false,
                   {extendedKey(Left), extendedKey(Left)},
                   false,
                   "\b\b"},
        UpdateCase{"Backspace inside", 80, promptCol, "ab|c", false, {byteKey('\b')}, false, "\bc \b\b"},
        UpdateCase{"overwrite inside keeps the tail", 80, promptCol, "a|bc", false, typed("x"), false, "x"},
        UpdateCase{"insert inside moves the tail", 80, promptCol, "a|bc", true, typed("x"), false, "xbc\b\b"},
        UpdateCase{
            "Esc erases the line", 80, promptCol, "abc|", false, {byteKey('\x1b')}, false, "\b\b\b\x1b[J"},
        UpdateCase{"Ctrl-End erases a long tail",
                   80,
                   promptCol,
                   "ab|cdefgh",
                   false,
                   {extendedKey(CtrlEnd)},
                   false,
                   "\x1b[J"},
        UpdateCase{"a letter in the last column opens the next row", 10, 8, "ab|", false, typed("cd"), false,
                   "c\r\nd"},
        UpdateCase{"Backspace on the wrapped row", 10, 8, "abcd|", false, {byteKey('\b')}, false, "\r \r"},
        UpdateCase{"Backspace back over the wrap",
                   10,
                   8,
                   "abc|",
                   false,
                   {byteKey('\b')},
                   false,
                   "\x1b[A\x1b[9C\x1b[J"},
        UpdateCase{"Home from the third row",
                   10,
                   8,
                   "abcdefghijklmn|",
                   false,
                   {extendedKey(Home)},
                   false,
                   "\x1b[2A\x1b[8G"}));

// Every key kind in random order on a narrow terminal, where the line wraps
// over many rows: after every frame the terminal shows what the editor has.
class LineUpdateWalkTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(LineUpdateWalkTest, TerminalAlwaysShowsTheLine)
{
    std::mt19937 random(GetParam());
    const std::vector<Key> kinds = {byteKey('a'),
                                    byteKey('b'),
                                    byteKey(' '),
                                    byteKey('\b'),
                                    byteKey('\t'),
                                    byteKey('\x1b'),
                                    extendedKey(Home),
                                    extendedKey(End),
                                    extendedKey(Left),
                                    extendedKey(Console::Scan::Right),
                                    extendedKey(Console::Scan::Ins),
                                    extendedKey(Console::Scan::Del),
                                    extendedKey(Console::Scan::CtrlLeft),
                                    extendedKey(Console::Scan::CtrlRight),
                                    extendedKey(CtrlEnd)};
    const int width = 7 + static_cast<int>(random() % 6);
    const int startCol = 1 + static_cast<int>(random() % static_cast<unsigned>(width));
    Screen screen(width, startCol);
    LineEditor line;
    LineRows rows(width, startCol);
    for (int frame = 0; frame < 300; ++frame) {
        // Letters weigh more, so that the line grows over several rows.
        const int keys = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < keys; ++k) {
            const unsigned pick = random() % (kinds.size() + 6);
            feedLineKey(line,
                        pick < kinds.size() ? kinds[pick] : byteKey(static_cast<char>('c' + pick % 20)));
        }
        screen.feed(rows.update(line));
        ASSERT_EQ(screen.differs(line), "") << "frame " << frame << ", width " << width << ", start column "
                                            << startCol << ", line \"" << line.text << "\"";
    }
}

// The end is not included: seeds 1 to 12, one walk each.
INSTANTIATE_TEST_SUITE_P(LineEditor, LineUpdateWalkTest, ::testing::Range(1u, 13u));

}   // namespace
