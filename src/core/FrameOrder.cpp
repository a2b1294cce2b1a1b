#include "core/FrameOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/CursorMoves.h"
#include "core/VtSequences.h"

namespace Console {

namespace {

// How a piece reaches the screen: its cells printed, or, for blanks alone,
// erased, the cursor staying on the first.
enum class Writing : std::uint8_t {
    Print,
    EraseCells,   // ESC [ n X: the piece's cells
    EraseToEnd,   // ESC [ K: from the first cell to the end of the row
};

// A stretch of changed cells on one row that one pen can print: its cells
// that are not blank share one colour (-1: all blank).
struct Piece {
    int row = 0;
    int first = 0;
    int last = 0;
    int colour = -1;
    int bytes = 0;   // glyph bytes of its cells, or the erase's
    Writing writing = Writing::Print;
};

// Where the cursor is left: after the last cell printed, or where the erase
// began.
Cursor pieceEnd(const Piece& piece)
{
    return Cursor{piece.row, piece.writing == Writing::Print ? piece.last + 1 : piece.first, true};
}

struct Frame {
    Canvas canvas;
    Cursor start;
    int startPen;
    std::vector<Piece> pieces;
};

bool looksSame(const Frame& frame, const Cell& a, const Cell& b)
{
    return frame.canvas.monochrome ? a.byte == b.byte && a.colour == b.colour : looksSame(a, b);
}

// A gap of this many cells or fewer between two pieces of one colour is
// printed again rather than moved over: no move right is shorter.
constexpr int reprintedGap = 3;

std::vector<Piece> cutPieces(Frame& frame, const ScreenGrid& shown)
{
    std::vector<Piece> pieces;
    const ScreenGrid& drawn = frame.canvas.drawn;
    for (int row = 1; row <= drawn.rows; ++row) {
        // Most rows of most frames are unchanged to the byte.
        const std::size_t rowStart = cellIndex(drawn, row, 1);
        static_assert(sizeof(Cell) == 2, "cells compare as bytes");
        if (std::memcmp(&drawn.cells[rowStart], &shown.cells[rowStart],
                        static_cast<std::size_t>(drawn.cols) * sizeof(Cell)) == 0)
            continue;
        Piece* open = nullptr;
        for (int col = 1; col <= drawn.cols; ++col) {
            const Cell& want = cellAt(drawn, row, col);
            const bool differs = !looksSame(frame, want, cellAt(shown, row, col));
            frame.canvas.changed[cellIndex(drawn, row, col)] = differs;
            if (!differs) {
                open = nullptr;
                continue;
            }
            const int colour = penlessBlank(frame.canvas, want.byte) ? -1 : want.colour;
            if (open != nullptr && colour >= 0 && open->colour >= 0 && open->colour != colour)
                open = nullptr;
            if (open == nullptr) {
                pieces.push_back(Piece{row, col, col, colour, 0});
                open = &pieces.back();
            }
            open->last = col;
            if (open->colour < 0)
                open->colour = colour;
            open->bytes += glyphLength(frame.canvas, row, col);
        }
    }
    // Pieces joined over short gaps of cells that the joint colour prints
    // as they are.
    std::vector<Piece> joined;
    for (const Piece& piece : pieces) {
        if (!joined.empty()) {
            Piece& last = joined.back();
            const int colour = last.colour >= 0 ? last.colour : piece.colour;
            const int gap = piece.first - last.last - 1;
            bool fits = last.row == piece.row && gap <= reprintedGap &&
                        (last.colour < 0 || piece.colour < 0 || last.colour == piece.colour);
            for (int col = last.last + 1; fits && col < piece.first; ++col)
                fits = glyphLength(frame.canvas, piece.row, col) == 1 &&
                       (penlessBlank(frame.canvas, cellAt(drawn, piece.row, col).byte) ||
                        cellAt(drawn, piece.row, col).colour == colour);
            if (fits) {
                last.last = piece.last;
                last.colour = colour;
                last.bytes += gap + piece.bytes;
                continue;
            }
        }
        joined.push_back(piece);
    }
    return joined;
}

// Blanks may be erased rather than printed, as the clear erases the screen:
// with the pen on black, an erase leaves the very blank the clear leaves,
// on a terminal that fills erased cells with the pen's background and on
// one that fills them with its own (GNU screen's default). So an erase is
// sent only with a known pen, which always stands on black, and only where
// every cell it reaches is to be a blank: the cells of a piece (ESC [ n X),
// or every cell to the end of the row (ESC [ K). Without colour a blank is
// not alike in every pen, and nothing is erased. Never from a pending wrap:
// a piece starts on a cell.
bool blankToRowEnd(const Frame& frame, int row, int col)
{
    for (; col <= frame.canvas.drawn.cols; ++col)
        if (!penlessBlank(frame.canvas, cellAt(frame.canvas.drawn, row, col).byte))
            return false;
    return true;
}

constexpr int eraseToEndLength = static_cast<int>(Vt::eraseToRowEnd.size());

// The first of the blanks that end the piece and run on to the end of the
// row; last + 1 if there are none.
int blankTailOf(const Frame& frame, const Piece& piece)
{
    if (!blankToRowEnd(frame, piece.row, piece.last + 1))
        return piece.last + 1;
    int tail = piece.last + 1;
    while (tail > piece.first &&
           penlessBlank(frame.canvas, cellAt(frame.canvas.drawn, piece.row, tail - 1).byte))
        --tail;
    return tail;
}

// Each piece's blank tail erased to the end of the row where that is
// shorter than printing it (the blank pieces after it on its row erased
// with it), and long blank pieces erased cell by cell.
std::vector<Piece> chooseErases(const Frame& frame, const std::vector<Piece>& pieces)
{
    std::vector<Piece> chosen;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece piece = pieces[i];
        const bool moreOnRow = i + 1 < pieces.size() && pieces[i + 1].row == piece.row;
        const int tail = blankTailOf(frame, piece);
        int tailBytes = 0;
        for (int col = tail; col <= piece.last; ++col)
            tailBytes += glyphLength(frame.canvas, piece.row, col);
        if (tail <= piece.last && (tailBytes > eraseToEndLength || moreOnRow)) {
            if (tail > piece.first)
                chosen.push_back(
                    Piece{piece.row, piece.first, tail - 1, piece.colour, piece.bytes - tailBytes});
            chosen.push_back(Piece{piece.row, tail, piece.last, -1, eraseToEndLength, Writing::EraseToEnd});
            while (i + 1 < pieces.size() && pieces[i + 1].row == piece.row)
                ++i;
            continue;
        }
        const int eraseLength = static_cast<int>(Vt::eraseCells(piece.last - piece.first + 1).size());
        if (piece.colour < 0 && eraseLength < piece.bytes) {
            piece.writing = Writing::EraseCells;
            piece.bytes = eraseLength;
        }
        chosen.push_back(piece);
    }
    return chosen;
}

// The costs of approaches, computed once each: from the start (index 0) or
// the end of a piece (i + 1), to piece j, with pen number p.
struct CostTable {
    const Frame& frame;
    std::vector<int> pens;   // every pen the frame can leave
    std::vector<std::int16_t> memo;

    const Piece& piece(int i) const { return frame.pieces[static_cast<std::size_t>(i)]; }
    int pen(int number) const { return pens[static_cast<std::size_t>(number)]; }
    int penIndex(int pen) const
    {
        return static_cast<int>(std::find(pens.begin(), pens.end(), pen) - pens.begin());
    }
    int cost(int from, int to, int penNumber)
    {
        const std::size_t n = frame.pieces.size();
        std::size_t key = (static_cast<std::size_t>(from) * n + static_cast<std::size_t>(to)) * pens.size() +
                          static_cast<std::size_t>(penNumber);
        if (memo[key] < 0) {
            const Cursor cursor = from == 0 ? frame.start : pieceEnd(piece(from - 1));
            memo[key] =
                static_cast<std::int16_t>(planApproach(frame.canvas, cursor, pen(penNumber), piece(to).row,
                                                       piece(to).first, piece(to).colour)
                                              .cost);
        }
        return memo[key];
    }
    // The approach to piece j and its cells.
    int visit(int from, int to, int penNumber) { return cost(from, to, penNumber) + piece(to).bytes; }
    // The pen after piece j, printed with pen number p before it.
    int penAfter(int to, int penNumber) const
    {
        const int colour = piece(to).colour;
        return penIndex(colour >= 0 ? colour : pen(penNumber) < 0 ? Colour::LightGrey : pen(penNumber));
    }
};

CostTable makeCostTable(const Frame& frame)
{
    CostTable table{frame, {frame.startPen}, {}};
    if (frame.startPen != Colour::LightGrey)
        table.pens.push_back(Colour::LightGrey);
    for (const Piece& piece : frame.pieces)
        if (piece.colour >= 0 && table.penIndex(piece.colour) == static_cast<int>(table.pens.size()))
            table.pens.push_back(piece.colour);
    const std::size_t n = frame.pieces.size();
    table.memo.assign((n + 1) * n * table.pens.size(), -1);
    return table;
}

int orderCost(CostTable& table, const std::vector<int>& order)
{
    int total = 0;
    int from = 0;
    int pen = 0;
    for (int piece : order) {
        total += table.visit(from, piece, pen);
        pen = table.penAfter(piece, pen);
        from = piece + 1;
    }
    return total;
}

// Every order of a few pieces, by their subsets: the cheapest way to have
// printed the pieces of `mask` ending with piece `last` and pen `pen`.
std::vector<int> exactOrder(CostTable& table)
{
    const int n = static_cast<int>(table.frame.pieces.size());
    const int pens = static_cast<int>(table.pens.size());
    // At most exactPieces pieces: every state's number fits an int.
    auto at = [&](int mask, int last, int pen) {
        return static_cast<std::size_t>((mask * n + last) * pens + pen);
    };
    const std::size_t states = at(1 << n, 0, 0);
    constexpr int unreached = 1 << 30;
    std::vector<int> best(states, unreached);
    std::vector<std::int32_t> parent(states, -1);
    for (int j = 0; j < n; ++j) {
        std::size_t s = at(1 << j, j, table.penAfter(j, 0));
        best[s] = std::min(best[s], table.visit(0, j, 0));
    }
    for (int mask = 1; mask < (1 << n); ++mask) {
        for (int last = 0; last < n; ++last) {
            if (!(mask & (1 << last)))
                continue;
            for (int pen = 0; pen < pens; ++pen) {
                const std::size_t s = at(mask, last, pen);
                if (best[s] == unreached)
                    continue;
                for (int j = 0; j < n; ++j) {
                    if (mask & (1 << j))
                        continue;
                    const std::size_t t = at(mask | (1 << j), j, table.penAfter(j, pen));
                    const int cost = best[s] + table.visit(last + 1, j, pen);
                    if (cost < best[t]) {
                        best[t] = cost;
                        parent[t] = static_cast<std::int32_t>(s);
                    }
                }
            }
        }
    }
    const int full = (1 << n) - 1;
    // The states of every piece printed are the last ones.
    const auto end = std::min_element(best.begin() + static_cast<std::ptrdiff_t>(at(full, 0, 0)), best.end());
    std::vector<int> order;
    for (std::int32_t s = static_cast<std::int32_t>(end - best.begin()); s >= 0;
         s = parent[static_cast<std::size_t>(s)])
        order.push_back(s / pens % n);
    std::reverse(order.begin(), order.end());
    return order;
}

// Nearest first: always the piece that is cheapest to reach next. With
// `samePen` the pieces the pen prints as it stands come first, so the
// colours are visited one after another.
std::vector<int> nearestOrder(CostTable& table, bool samePen)
{
    const int n = static_cast<int>(table.frame.pieces.size());
    std::vector<bool> done(static_cast<std::size_t>(n), false);
    std::vector<int> order;
    int from = 0;
    int pen = 0;
    for (int step = 0; step < n; ++step) {
        int chosen = -1;
        int chosenCost = 0;
        bool chosenKeepsPen = false;
        for (int j = 0; j < n; ++j) {
            if (done[static_cast<std::size_t>(j)])
                continue;
            const int colour = table.piece(j).colour;
            const bool keepsPen = samePen && (colour < 0 || colour == table.pen(pen));
            const int cost = table.cost(from, j, pen);
            if (chosen < 0 || (keepsPen && !chosenKeepsPen) ||
                (keepsPen == chosenKeepsPen && cost < chosenCost)) {
                chosen = j;
                chosenCost = cost;
                chosenKeepsPen = keepsPen;
            }
        }
        done[static_cast<std::size_t>(chosen)] = true;
        order.push_back(chosen);
        pen = table.penAfter(chosen, pen);
        from = chosen + 1;
    }
    return order;
}

// The colours one after another, each in row order: the pen's own colour
// and the blanks first, then the others as they first appear.
std::vector<int> colourOrder(const CostTable& table)
{
    const std::vector<Piece>& pieces = table.frame.pieces;
    std::vector<int> colours = {table.frame.startPen};
    for (const Piece& piece : pieces)
        if (piece.colour >= 0 && std::find(colours.begin(), colours.end(), piece.colour) == colours.end())
            colours.push_back(piece.colour);
    std::vector<int> order;
    for (int colour : colours)
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].colour == colour || (pieces[i].colour < 0 && colour == colours.front()))
                order.push_back(static_cast<int>(i));
    return order;
}

// Pieces each moved to the place in the order where they cost least, as
// long as that shortens the whole.
void improveOrder(CostTable& table, std::vector<int>& order, int& cost)
{
    const std::size_t n = order.size();
    for (bool improved = true; improved;) {
        improved = false;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < n; ++k) {
                if (k == i)
                    continue;
                std::vector<int> trial = order;
                const int piece = trial[i];
                trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(i));
                trial.insert(trial.begin() + static_cast<std::ptrdiff_t>(k), piece);
                const int trialCost = orderCost(table, trial);
                if (trialCost < cost) {
                    order = std::move(trial);
                    cost = trialCost;
                    improved = true;
                }
            }
        }
    }
}

// Up to `exactPieces` pieces every order is tried. Beyond, a few orders
// are compared: row order, the colours one after another, and nearest
// first while that stays cheap; up to `improvedPieces` the best is then
// improved piece by piece. Past `comparedPieces` the frame goes in row
// order, which costs nothing to find.
constexpr std::size_t exactPieces = 7;
constexpr std::size_t improvedPieces = 16;
constexpr std::size_t nearestPieces = 32;
constexpr std::size_t comparedPieces = 96;

std::vector<int> chooseOrder(const Frame& frame)
{
    const std::size_t n = frame.pieces.size();
    std::vector<int> rowOrder(n);
    for (std::size_t i = 0; i < n; ++i)
        rowOrder[i] = static_cast<int>(i);
    if (n <= 1 || n > comparedPieces)
        return rowOrder;
    CostTable table = makeCostTable(frame);
    if (n <= exactPieces)
        return exactOrder(table);
    std::vector<int> best = rowOrder;
    int bestCost = orderCost(table, rowOrder);
    auto offer = [&](std::vector<int> order) {
        const int cost = orderCost(table, order);
        if (cost < bestCost) {
            best = std::move(order);
            bestCost = cost;
        }
    };
    offer(colourOrder(table));
    if (n <= nearestPieces) {
        offer(nearestOrder(table, false));
        offer(nearestOrder(table, true));
    }
    if (n <= improvedPieces)
        improveOrder(table, best, bestCost);
    return best;
}

void reprintCells(TerminalView& view, const Frame& frame, int row, int col, int count, std::string& out)
{
    for (int k = 0; k < count; ++k) {
        const Cell& cell = cellAt(frame.canvas.drawn, row, col + k);
        out += glyphBytes(cell.byte, frame.canvas.utf8);
        cellAt(view.shown, row, col + k) = cell;
    }
}

// The piece's cells printed or erased, the cursor left where pieceEnd says.
void writePiece(TerminalView& view, const Frame& frame, const Piece& piece, std::string& out)
{
    int through = piece.last;
    switch (piece.writing) {
    case Writing::Print:
        reprintCells(view, frame, piece.row, piece.first, piece.last - piece.first + 1, out);
        break;
    case Writing::EraseCells: out += Vt::eraseCells(piece.last - piece.first + 1); break;
    case Writing::EraseToEnd:
        out += Vt::eraseToRowEnd;
        through = frame.canvas.drawn.cols;
        break;
    }
    for (int col = piece.first; piece.writing != Writing::Print && col <= through; ++col)
        cellAt(view.shown, piece.row, col) = cellAt(frame.canvas.drawn, piece.row, col);
    const Cursor end = pieceEnd(piece);
    view.row = end.row;
    view.col = end.col;
    view.cursorKnown = true;
}

void setPen(TerminalView& view, int colour, std::string& out)
{
    out += colourSequence(static_cast<std::uint8_t>(colour), view.pen >= 0, view.monochrome);
    view.pen = colour;
}

}   // namespace

void renderUpdate(TerminalView& view, const ScreenGrid& drawn, bool utf8, std::string& out)
{
    // Without colour the cells are compared and printed in their shades.
    if (view.monochrome && std::any_of(drawn.cells.begin(), drawn.cells.end(), [](const Cell& cell) {
            return cell.colour != shownColour(cell.colour, true);
        })) {
        ScreenGrid shaded = drawn;
        for (Cell& cell : shaded.cells)
            cell.colour = shownColour(cell.colour, true);
        renderUpdate(view, shaded, utf8, out);
        return;
    }
    Frame frame{Canvas{drawn, utf8, view.monochrome, MoveRules{drawn.cols, view.lineFeedKeepsColumn},
                       std::vector<std::uint8_t>(drawn.cells.size(), 0)},
                Cursor{view.row, view.col, view.cursorKnown},
                view.pen,
                {}};
    frame.pieces = chooseErases(frame, cutPieces(frame, view.shown));

    for (int index : chooseOrder(frame)) {
        const Piece& piece = frame.pieces[static_cast<std::size_t>(index)];
        const Cursor cursor{view.row, view.col, view.cursorKnown};
        const Approach approach =
            planApproach(frame.canvas, cursor, view.pen, piece.row, piece.first, piece.colour);
        if (approach.colourFirst)
            setPen(view, approach.pen, out);
        if (approach.returnFirst)
            out += '\r';
        reprintCells(view, frame, cursor.row, approach.returnFirst ? 1 : cursor.col, approach.prefix, out);
        appendMoveSteps(approach.move, out);
        reprintCells(view, frame, piece.row, piece.first - approach.suffix, approach.suffix, out);
        if (approach.pen != view.pen)
            setPen(view, approach.pen, out);
        writePiece(view, frame, piece, out);
    }
}

}   // namespace Console
