// Drawing: straight through to the terminal before the first clear, into
// the grid after it.
#include <algorithm>

#include "terminal/console/TerminalIo.h"

namespace Console {

namespace {

constexpr FaultSite locateSite{FaultSegment::console, 0x0010};

// Leaves the screen as a stop does: below the last output, in the
// terminal's own colours, with the cursor shown.
OutputPieces tailFor(const Terminal& term)
{
    OutputPieces tail;
    if (!term.outputIsTerminal)
        return tail;
    if (term.gridMode)
        tail = moveBelowGrid(term);
    else if (term.straightCol > 1)
        tail.push_back(plainPiece(OutputPiece::Kind::LineEnd));
    tail.push_back(plainPiece(OutputPiece::Kind::DefaultColours));
    tail.push_back(plainPiece(OutputPiece::Kind::ShowCursor));
    return tail;
}

int gridWidth(const Terminal& term)
{
    return std::min(screenCols, term.drawn.cols);
}

void setPen(Terminal& term, std::uint8_t colour)
{
    // The screen sends a colour only where its pen differs.
    if (term.outputIsTerminal)
        term.out.push_back(colourPiece(shownColour(colour, term.monochrome)));
}

void setPen(Terminal& term)
{
    setPen(term, term.colour);
}

void gridLineEnd(Terminal& term)
{
    term.cursorCol = 1;
    if (term.cursorRow < term.drawn.rows) {
        ++term.cursorRow;
        return;
    }
    // Past the bottom row the grid scrolls up by one row.
    auto& cells = term.drawn.cells;
    auto width = static_cast<std::ptrdiff_t>(term.drawn.cols);
    std::move(cells.begin() + width, cells.end(), cells.begin());
    std::fill(cells.end() - width, cells.end(), Cell{' ', term.colour});
    term.lowestRow = std::max(0, term.lowestRow - 1);
}

void straightLineEnd(Terminal& term)
{
    term.out.push_back(
        plainPiece(term.outputIsTerminal ? OutputPiece::Kind::LineEnd : OutputPiece::Kind::PlainLineEnd));
    transcribeLineEnd(term);
    term.straightCol = 1;
}

// Columns first, as terminals show their size.
std::string sizeText(int cols, int rows)
{
    return std::to_string(cols) + " x " + std::to_string(rows);
}

// Error 5's closing note: a position past the screen itself, or one past a
// terminal too small to show it.
std::string positionReason(const Terminal& term, int row, int col)
{
    const std::string where = "row " + std::to_string(row) + ", column " + std::to_string(col);
    if (row >= 1 && row <= screenRows && col >= 1 && col <= screenCols)
        return "the terminal (" + sizeText(term.drawn.cols, term.drawn.rows) + ") is too small to show " +
               where + "; make it at least " + sizeText(screenCols, screenRows);
    return where + " lies outside the " + sizeText(screenCols, screenRows) + " screen";
}

}   // namespace

OutputPieces moveBelowGrid(const Terminal& term)
{
    OutputPieces move{rowPiece(std::min(term.lowestRow + 1, term.rows))};
    // Below the bottom row there is no row: the screen scrolls to make one.
    if (term.lowestRow >= term.rows)
        move.push_back(plainPiece(OutputPiece::Kind::LineEnd));
    return move;
}

void updateEmergencyTail(Terminal& term)
{
    setEmergencyTail(term, tailFor(term));
}

void clear(Terminal& term)
{
    // No screen is wider or taller than 80 x 25: a terminal reporting more
    // costs no more than one that size.
    term.gridMode = true;
    term.drawn = makeGrid(std::min(term.rows, screenRows), std::min(term.cols, screenCols), term.colour);
    term.cursorRow = 1;
    term.cursorCol = 1;
    term.lowestRow = 0;
    if (term.outputIsTerminal) {
        // The erase paints with the current background: set black first;
        // without colour, plain video, which the erase shows as blanks.
        const std::uint8_t erasePen = term.monochrome ? Colour::LightGrey : term.colour;
        setPen(term, erasePen);
        term.out.push_back(plainPiece(OutputPiece::Kind::ClearForGrid));
        term.shown = makeGrid(term.drawn.rows, term.drawn.cols, erasePen);
    }
}

void setColour(Terminal& term, std::uint8_t colour)
{
    term.colour = colour & 0x0F;
}

void locate(Terminal& term, int row, int col)
{
    bool inside = row >= 1 && row <= screenRows && col >= 1 && col <= screenCols;
    if (term.gridMode)
        inside = inside && row <= term.drawn.rows && col <= term.drawn.cols;
    if (!inside)
        fatalStop(term, Fault{ErrorNumber::InvalidPosition, locateSite, positionReason(term, row, col)});
    if (term.gridMode) {
        term.cursorRow = row;
        term.cursorCol = col;
        return;
    }
    if (term.outputIsTerminal)
        term.out.push_back(placePiece(row, col));
    term.straightCol = col;
}

void print(Terminal& term, std::string_view text)
{
    if (text.empty())
        return;
    if (term.gridMode) {
        const int width = gridWidth(term);
        // Text that does not fit in the rest of a row that already holds
        // output starts on the next row.
        if (term.cursorCol > 1 && term.cursorCol - 1 + static_cast<int>(text.size()) > width)
            gridLineEnd(term);
        for (char byte : text) {
            if (term.cursorCol > width)
                gridLineEnd(term);
            cellAt(term.drawn, term.cursorRow, term.cursorCol) =
                Cell{static_cast<std::uint8_t>(byte), term.colour};
            term.lowestRow = std::max(term.lowestRow, term.cursorRow);
            ++term.cursorCol;
        }
        return;
    }
    const int width = term.cols;
    if (term.straightCol > 1 && term.straightCol - 1 + static_cast<int>(text.size()) > width)
        straightLineEnd(term);
    transcribe(term, text);
    setPen(term);
    term.out.push_back(textPiece(text));
    // The terminal wraps by itself; a filled row leaves the cursor waiting
    // at its end, which a line end then leaves for the next row.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (++term.straightCol > width)
            term.straightCol = 1;
}

void printLine(Terminal& term, std::string_view text)
{
    print(term, text);
    if (term.gridMode)
        gridLineEnd(term);
    else
        straightLineEnd(term);
}

bool screenFits(const Terminal& term, int rows, int cols)
{
    return term.rows >= rows && term.cols >= cols;
}

void requireScreen(Terminal& term, int rows, int cols, FaultSite site)
{
    if (!screenFits(term, rows, cols))
        fatalStop(term, Fault{ErrorNumber::InvalidPosition, site,
                              "the terminal is " + sizeText(term.cols, term.rows) + "; make it at least " +
                                  sizeText(cols, rows)});
}

std::string tooSmallLine(int cols)
{
    std::string line =
        "Make the window at least " + std::to_string(smallestCols) + " x " + std::to_string(smallestRows);
    line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(cols, 0))));
    return line;
}

void eraseStraight(Terminal& term)
{
    if (!term.outputIsTerminal)
        return;
    // The erase paints with the current background: set black first.
    setPen(term, term.monochrome ? Colour::LightGrey : term.colour);
    term.out.push_back(plainPiece(OutputPiece::Kind::EraseScreen));
    term.straightCol = 1;
}

void showTooSmall(Terminal& term)
{
    if (term.gridMode)
        clear(term);
    else
        eraseStraight(term);
    print(term, tooSmallLine(term.cols));
}

void present(Terminal& term)
{
    flushOutput(term);
    updateEmergencyTail(term);
}

}   // namespace Console
