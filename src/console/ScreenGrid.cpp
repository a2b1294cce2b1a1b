/*
 * Keeps a character grid of coloured cells and turns the difference between two grids into
 * terminal bytes, choosing the shortest of several encodings for each cursor move. Rendering walks
 * the wanted grid row by row, skips cells that already look right, and for the others emits a
 * move, a colour where the pen differs, and a glyph. The view carries the believed cursor, pen and
 * screen contents between calls, so its bytes must reach the terminal complete and in order.
 */
#include "console/ScreenGrid.h"

#include <algorithm>
#include <array>

#include "console/Cp437.h"

namespace Console {

ScreenGrid makeGrid(int rows, int cols, std::uint8_t colour)
{
    ScreenGrid grid;
    grid.rows = rows;
    grid.cols = cols;
    grid.cells.assign(static_cast<std::size_t>(rows * cols), Cell{' ', colour});
    return grid;
}

// Rows and columns count from 1: in an 80-column grid, row 2, column 3 is index 82. Nothing checks
// the range, so callers must stay inside the grid.
static std::size_t indexOf(const ScreenGrid& grid, int row, int col)
{
    return static_cast<std::size_t>((row - 1) * grid.cols + (col - 1));
}

Cell& cellAt(ScreenGrid& grid, int row, int col) { return grid.cells[indexOf(grid, row, col)]; }

const Cell& cellAt(const ScreenGrid& grid, int row, int col)
{
    return grid.cells[indexOf(grid, row, col)];
}

// Keeps the top-left part common to both sizes. The copy goes through a second grid because a new
// width changes the index of every cell below row 1.
void resizeGrid(ScreenGrid& grid, int rows, int cols, std::uint8_t colour)
{
    ScreenGrid resized = makeGrid(rows, cols, colour);
    for (int r = 1; r <= std::min(rows, grid.rows); ++r)
        for (int c = 1; c <= std::min(cols, grid.cols); ++c)
            cellAt(resized, r, c) = cellAt(grid, r, c);
    grid = std::move(resized);
}

std::string rowBytes(const ScreenGrid& grid, int row)
{
    std::string bytes;
    for (int c = 1; c <= grid.cols; ++c)
        bytes += static_cast<char>(cellAt(grid, row, c).byte);
    // For a row of spaces the search gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    return bytes;
}

static bool isBlank(std::uint8_t byte) { return byte == ' ' || byte == 0x00 || byte == 0xFF; }

// Blanks match whatever their colours, since a cell's colour sets only the foreground.
bool looksSame(const Cell& a, const Cell& b)
{
    if (isBlank(a.byte) && isBlank(b.byte))
        return true;
    return a.byte == b.byte && a.colour == b.colour;
}

// With a known pen, colour 12 gives ESC[91m; with an unknown one, ESC[0;91;40m, which also resets
// attributes and sets a black background.
std::string colourSequence(std::uint8_t colour, bool penKnown)
{
    // The palette's order is blue-green-red in bits 0-2; ANSI numbers its
    // colours red-green-blue, and bit 3 is the bright half (90-97).
    static constexpr int ansi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
    int code = ansi[colour & 7] + ((colour & 8) ? 60 : 0);
    std::string seq = penKnown ? "\x1b[" : "\x1b[0;";
    seq += std::to_string(code);
    if (!penKnown)
        seq += ";40";
    seq += 'm';
    return seq;
}

// The ASCII result points into a table that lives as long as the program, one byte without a
// terminator.
std::string_view glyphBytes(std::uint8_t byte, bool utf8)
{
    if (utf8)
        return glyphUtf8(byte);
    static const auto ascii = [] {
        std::array<char, 256> table{};
        for (int b = 0; b < 256; ++b)
            table[static_cast<std::size_t>(b)] = glyphAscii(static_cast<std::uint8_t>(b));
        return table;
    }();
    return {&ascii[byte], 1};
}

// Cursor movement sequences, each with the count left out where it is 1.
static std::string csi(int n, char final)
{
    std::string seq = "\x1b[";
    if (n != 1)
        seq += std::to_string(n);
    seq += final;
    return seq;
}

static std::string absoluteMove(int row, int col)
{
    std::string seq = "\x1b[";
    if (row != 1 || col != 1)
        seq += std::to_string(row);
    if (col != 1)
        seq += ';' + std::to_string(col);
    seq += 'H';
    return seq;
}

// A carriage return, then right to the column.
static std::string fromRowStart(int col)
{
    std::string seq(1, '\r');
    if (col > 1)
        seq += csi(col - 1, 'C');
    return seq;
}

// The shortest way to go from column `from` to column `to` on one row.
static std::string horizontalMove(int from, int to)
{
    if (to == from)
        return {};
    std::string best = fromRowStart(to);
    std::string step = to > from ? csi(to - from, 'C') : csi(from - to, 'D');
    if (step.size() < best.size())
        best = step;
    // Going from column 10 to 8, two backspaces beat the four bytes of ESC[2D.
    if (to < from && from - to < static_cast<int>(best.size()))
        best.assign(static_cast<std::size_t>(from - to), '\b');
    return best;
}

// Appends the move and records the new position in the view. A view column past the last one means
// a glyph has just filled the row and the wrap is pending.
void appendMove(TerminalView& view, int row, int col, std::string& out)
{
    const bool pendingWrap = view.col > view.shown.cols;
    if (view.cursorKnown && !pendingWrap && view.row == row && view.col == col)
        return;

    std::string best = absoluteMove(row, col);
    if (view.cursorKnown) {
        // A pending wrap leaves the cursor on the last column; any move
        // clears the wrap, so the move is measured from there.
        const int from = std::min(view.col, view.shown.cols);
        const int down = row - view.row;
        std::string vertical = down > 0 ? csi(down, 'B') : down < 0 ? csi(-down, 'A') : std::string{};
        std::string horizontal = horizontalMove(from, col);
        // Without this, a target on that same last column would yield no bytes, and the next glyph
        // would wrap to the row below.
        if (pendingWrap && down == 0 && horizontal.empty())
            horizontal = fromRowStart(col);
        std::string relative = vertical + horizontal;
        if (down > 0 && view.lineFeedKeepsColumn) {
            std::string feeds(static_cast<std::size_t>(down), '\n');
            feeds += pendingWrap ? fromRowStart(col) : horizontalMove(from, col);
            if (feeds.size() < relative.size())
                relative = feeds;
        }
        if (down > 0) {
            // A carriage return and line feeds reach column 1 below in every
            // output mode, with or without the terminal's own CR insertion.
            std::string feeds(1, '\r');
            feeds.append(static_cast<std::size_t>(down), '\n');
            // The carriage return is already in front, so the one from fromRowStart is cut off.
            feeds += fromRowStart(col).substr(1);
            if (feeds.size() < relative.size())
                relative = feeds;
        }
        if (relative.size() < best.size())
            best = relative;
    }
    out += best;
    view.row = row;
    view.col = col;
    view.cursorKnown = true;
}

// The shown grid must be at least as large as the drawn one, because both are read at the same
// positions.
void renderUpdate(TerminalView& view, const ScreenGrid& drawn, bool utf8, std::string& out)
{
    for (int row = 1; row <= drawn.rows; ++row) {
        for (int col = 1; col <= drawn.cols; ++col) {
            const Cell& want = cellAt(drawn, row, col);
            if (looksSame(want, cellAt(view.shown, row, col)))
                continue;

            // A short gap of cells that already look right in the current
            // colour is cheaper to print again than to move over.
            if (view.cursorKnown && view.row == row && view.col < col) {
                std::string reprint;
                bool usable = true;
                for (int c = view.col; c < col && usable; ++c) {
                    const Cell& same = cellAt(drawn, row, c);
                    usable = isBlank(same.byte) || same.colour == view.pen;
                    reprint += glyphBytes(same.byte, utf8);
                }
                std::string move;
                // The move is priced on a copy, so the real view's cursor stays put if reprinting
                // wins.
                TerminalView probe = view;
                appendMove(probe, row, col, move);
                // Three single-byte glyphs beat the four bytes of ESC[3C; four do not. After a
                // reprint the appendMove below finds the cursor in place and adds nothing.
                if (usable && reprint.size() < move.size()) {
                    out += reprint;
                    view.col = col;
                }
            }
            appendMove(view, row, col, out);

            // A blank needs no colour change, so the pen stays as it was for the next visible
            // glyph.
            if (!isBlank(want.byte) && view.pen != want.colour) {
                out += colourSequence(want.colour, view.pen >= 0);
                view.pen = want.colour;
            }
            out += glyphBytes(want.byte, utf8);
            cellAt(view.shown, row, col) = want;
            // After the last column this leaves the view one past the edge, which appendMove reads
            // as a pending wrap.
            ++view.col;
        }
    }
}

}  // namespace Console
