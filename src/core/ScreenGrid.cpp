#include "core/ScreenGrid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "core/Cp437.h"
#include "core/VtSequences.h"

namespace Console {

ScreenGrid makeGrid(int rows, int cols, std::uint8_t colour)
{
    ScreenGrid grid;
    grid.rows = rows;
    grid.cols = cols;
    grid.cells.assign(static_cast<std::size_t>(rows * cols), Cell{' ', colour});
    return grid;
}

static std::size_t indexOf(const ScreenGrid& grid, int row, int col)
{
    return static_cast<std::size_t>((row - 1) * grid.cols + (col - 1));
}

Cell& cellAt(ScreenGrid& grid, int row, int col)
{
    return grid.cells[indexOf(grid, row, col)];
}

const Cell& cellAt(const ScreenGrid& grid, int row, int col)
{
    return grid.cells[indexOf(grid, row, col)];
}

std::string rowBytes(const ScreenGrid& grid, int row)
{
    std::string bytes;
    for (int c = 1; c <= grid.cols; ++c)
        bytes += static_cast<char>(cellAt(grid, row, c).byte);
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    return bytes;
}

static bool isBlank(std::uint8_t byte)
{
    return byte == ' ' || byte == 0x00 || byte == 0xFF;
}

bool looksSame(const Cell& a, const Cell& b)
{
    if (isBlank(a.byte) && isBlank(b.byte))
        return true;
    return a.byte == b.byte && a.colour == b.colour;
}

std::uint8_t shownColour(std::uint8_t colour, bool monochrome)
{
    if (!monochrome)
        return colour;
    return colour == Colour::DarkGrey ? Colour::DarkGrey : Colour::LightGrey;
}

std::string colourSequence(std::uint8_t colour, bool penKnown, bool monochrome)
{
    if (monochrome) {
        if (shownColour(colour, true) == Colour::DarkGrey)
            return std::string(penKnown ? Vt::reverseVideo : Vt::resetToReverseVideo);
        return std::string(penKnown ? Vt::reverseVideoOff : Vt::resetAttributes);
    }
    // The palette's order is blue-green-red in bits 0-2; ANSI numbers its
    // colours red-green-blue, and bit 3 is the bright half (90-97).
    static constexpr int ansi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
    int code = ansi[colour & 7] + ((colour & 8) ? 60 : 0);
    return Vt::colour(code, penKnown);
}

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

// ---------------------------------------------------------------------------
// Cursor moves. A move is at most three steps, each one control sequence or a
// repeated control byte. Its cost is its exact length in bytes, taken from
// the same table that writes it, so the cost compared is the cost sent.

namespace {

enum class Op : std::uint8_t {
    Up,             // ESC [ n A
    Down,           // ESC [ n B
    Right,          // ESC [ n C
    Left,           // ESC [ n D
    NextLine,       // ESC [ n E: n rows down, to column 1
    PrevLine,       // ESC [ n F: n rows up, to column 1
    Column,         // ESC [ n G
    Row,            // ESC [ n d
    Goto,           // ESC [ row ; col H
    Return,         // CR
    LineFeed,       // LF, n times
    Backspace,      // BS, n times
    ReverseIndex,   // ESC M, n times: a row up, the column kept
};

struct Step {
    Op op = Op::Return;
    int n = 1;
    int col = 1;   // Goto only
};

struct Move {
    std::array<Step, 3> steps{};
    int count = 0;
    int cost = 0;
};

// Where the cursor stands: col is cols + 1 while a wrap is pending.
struct Cursor {
    int row = 1;
    int col = 1;
    bool known = false;
};

int digits(int n)
{
    return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

int stepLength(const Step& step)
{
    switch (step.op) {
    case Op::Goto:
        if (step.col == 1)
            return step.n == 1 ? 3 : 3 + digits(step.n);
        return 4 + digits(step.n) + digits(step.col);
    case Op::Return: return 1;
    case Op::LineFeed:
    case Op::Backspace: return step.n;
    case Op::ReverseIndex: return 2 * step.n;
    default: return step.n == 1 ? 3 : 3 + digits(step.n);   // a count of 1 is left out
    }
}

void appendStep(const Step& step, std::string& out)
{
    static constexpr char finals[] = {Vt::upFinal,     Vt::downFinal,     Vt::rightFinal,
                                      Vt::leftFinal,   Vt::nextLineFinal, Vt::previousLineFinal,
                                      Vt::columnFinal, Vt::rowFinal};
    switch (step.op) {
    case Op::Goto:
        out += Vt::csi;
        if (step.n != 1 || step.col != 1)
            out += std::to_string(step.n);
        if (step.col != 1)
            out += ';' + std::to_string(step.col);
        out += Vt::positionFinal;
        return;
    case Op::Return: out += '\r'; return;
    case Op::LineFeed: out.append(static_cast<std::size_t>(step.n), '\n'); return;
    case Op::Backspace: out.append(static_cast<std::size_t>(step.n), '\b'); return;
    case Op::ReverseIndex:
        for (int i = 0; i < step.n; ++i)
            out += Vt::reverseIndex;
        return;
    default: out += Vt::countedMove(step.n, finals[static_cast<int>(step.op)]); return;
    }
}

void appendMoveSteps(const Move& move, std::string& out)
{
    for (int i = 0; i < move.count; ++i)
        appendStep(move.steps[static_cast<std::size_t>(i)], out);
}

struct MoveRules {
    int cols = 80;
    bool lineFeedKeepsColumn = false;
};

// The shortest move that prints nothing. From a pending wrap a move starts
// at the last column; a line feed or reverse index from there is avoided,
// since terminals differ on the column they leave. A reverse index is only
// used below the top row, where it cannot scroll.
Move shortestMove(const MoveRules& rules, const Cursor& from, int row, int col)
{
    Move best;
    best.steps[0] = Step{Op::Goto, row, col};
    best.count = 1;
    best.cost = stepLength(best.steps[0]);
    if (!from.known)
        return best;
    const bool pending = from.col > rules.cols;
    if (!pending && from.row == row && from.col == col)
        return Move{};

    auto consider = [&](std::initializer_list<Step> steps) {
        int cost = 0;
        for (const Step& s : steps)
            cost += stepLength(s);
        if (cost >= best.cost)
            return;
        best.cost = cost;
        best.count = 0;
        for (const Step& s : steps)
            best.steps[static_cast<std::size_t>(best.count++)] = s;
    };
    const int fromCol = pending ? rules.cols : from.col;
    const int down = row - from.row;

    // Rows first with the column kept, then along the row.
    std::array<Step, 3> verticals{};
    int verticalCount = 0;
    if (down > 0) {
        verticals[static_cast<std::size_t>(verticalCount++)] = Step{Op::Down, down};
        if (rules.lineFeedKeepsColumn && !pending)
            verticals[static_cast<std::size_t>(verticalCount++)] = Step{Op::LineFeed, down};
    } else if (down < 0) {
        verticals[static_cast<std::size_t>(verticalCount++)] = Step{Op::Up, -down};
        if (!pending)
            verticals[static_cast<std::size_t>(verticalCount++)] = Step{Op::ReverseIndex, -down};
    }
    if (down != 0)
        verticals[static_cast<std::size_t>(verticalCount++)] = Step{Op::Row, row};

    auto alongRow = [&](const Step* vertical) {
        auto with = [&](std::initializer_list<Step> horizontal) {
            if (vertical == nullptr) {
                consider(horizontal);
                return;
            }
            if (horizontal.size() == 0)
                consider({*vertical});
            else if (horizontal.size() == 1)
                consider({*vertical, *horizontal.begin()});
            else
                consider({*vertical, horizontal.begin()[0], horizontal.begin()[1]});
        };
        if (fromCol == col && (vertical != nullptr || !pending))
            with({});
        if (col > fromCol)
            with({Step{Op::Right, col - fromCol}});
        if (col < fromCol) {
            with({Step{Op::Left, fromCol - col}});
            if (fromCol - col < 8)
                with({Step{Op::Backspace, fromCol - col}});
        }
        if (col == 1)
            with({Step{Op::Return}});
        else
            with({Step{Op::Return}, Step{Op::Right, col - 1}});
        with({Step{Op::Column, col}});
    };
    if (down == 0)
        alongRow(nullptr);
    for (int i = 0; i < verticalCount; ++i)
        alongRow(&verticals[static_cast<std::size_t>(i)]);

    // Rows first to column 1, then right. CR before LF reaches column 1 below
    // whether or not the terminal adds a CR to a LF itself.
    auto fromColumnOne = [&](std::initializer_list<Step> vertical) {
        std::array<Step, 2> v{};
        std::size_t k = 0;
        for (const Step& s : vertical)
            v[k++] = s;
        if (col == 1) {
            if (k == 1)
                consider({v[0]});
            else
                consider({v[0], v[1]});
            return;
        }
        for (const Step& h : {Step{Op::Right, col - 1}, Step{Op::Column, col}}) {
            if (k == 1)
                consider({v[0], h});
            else
                consider({v[0], v[1], h});
        }
    };
    if (down > 0) {
        fromColumnOne({Step{Op::Return}, Step{Op::LineFeed, down}});
        fromColumnOne({Step{Op::NextLine, down}});
    } else if (down < 0) {
        fromColumnOne({Step{Op::PrevLine, -down}});
        fromColumnOne({Step{Op::Return}, Step{Op::ReverseIndex, -down}});
    }
    return best;
}

// ---------------------------------------------------------------------------
// The frame: the cells that differ, cut into pieces, and the cost of going
// from the end of one piece to the start of another.

// A stretch of changed cells on one row that one pen can print: its cells
// that are not blank share one colour (-1: all blank).
struct Piece {
    int row = 0;
    int first = 0;
    int last = 0;
    int colour = -1;
    int bytes = 0;   // glyph bytes of its cells
};

// How the cursor gets from where it is to the first cell of a piece: cells
// already right printed again at the start (prefix) or at the end (suffix)
// of a move where that is shorter, and the colour switch before the move
// where the new pen lets the move print more.
struct Approach {
    int cost = 0;
    bool colourFirst = false;
    bool returnFirst = false;   // a carriage return before the prefix
    int prefix = 0;
    int suffix = 0;
    Move move;
    int pen = -1;   // the pen after the approach
};

struct Frame {
    const ScreenGrid& drawn;
    Cursor start;
    int startPen;
    bool utf8;
    bool monochrome;   // blanks show their pen: reverse video is seen
    MoveRules rules;
    std::vector<std::uint8_t> changed;
    std::vector<Piece> pieces;
};

// A blank that looks the same in any pen: with colour, on the black
// background; never without, where one pen is reverse video.
bool penlessBlank(const Frame& frame, std::uint8_t byte)
{
    return !frame.monochrome && isBlank(byte);
}

bool looksSame(const Frame& frame, const Cell& a, const Cell& b)
{
    return frame.monochrome ? a.byte == b.byte && a.colour == b.colour : looksSame(a, b);
}

std::size_t cellIndex(const Frame& frame, int row, int col)
{
    return static_cast<std::size_t>((row - 1) * frame.drawn.cols + (col - 1));
}

int glyphLength(const Frame& frame, int row, int col)
{
    return static_cast<int>(glyphBytes(cellAt(frame.drawn, row, col).byte, frame.utf8).size());
}

// A cell that already looks right can be printed again with the pen: a
// blank in any pen (the background is black once any pen is set), others
// only in their own colour.
bool reprintable(const Frame& frame, int row, int col, int pen)
{
    if (pen < 0 || frame.changed[cellIndex(frame, row, col)])
        return false;
    const Cell& cell = cellAt(frame.drawn, row, col);
    return penlessBlank(frame, cell.byte) || cell.colour == pen;
}

// The cheapest move to (row, col), or to a cell before it on its row from
// which printing again the cells already right gets there.
Approach reachWithSuffix(const Frame& frame, const Cursor& from, int pen, int row, int col, int limit)
{
    Approach best;
    best.move = shortestMove(frame.rules, from, row, col);
    best.cost = best.move.cost;
    best.pen = pen;
    int printed = 0;
    for (int k = 1; col - k >= 1 && best.cost > 0 && reprintable(frame, row, col - k, pen); ++k) {
        printed += glyphLength(frame, row, col - k);
        if (printed >= std::min(best.cost, limit))
            break;
        Move move = shortestMove(frame.rules, from, row, col - k);
        if (printed + move.cost < best.cost) {
            best.cost = printed + move.cost;
            best.move = move;
            best.suffix = k;
        }
    }
    return best;
}

// The cheapest way to (row, col) with the pen as it stands, printing at
// most cells that are already right: before the move (from the cursor on,
// or from column 1 after a carriage return, so that a move up or down
// keeps the column they reach) and after it.
Approach reach(const Frame& frame, const Cursor& from, int pen, int row, int col)
{
    Approach best = reachWithSuffix(frame, from, pen, row, col, std::numeric_limits<int>::max());
    if (best.cost == 0 || !from.known)
        return best;

    auto withPrefix = [&](int startCol, int startCost) {
        int printed = startCost;
        for (int k = 1;
             startCol + k - 1 <= frame.rules.cols && reprintable(frame, from.row, startCol + k - 1, pen);
             ++k) {
            printed += glyphLength(frame, from.row, startCol + k - 1);
            if (printed >= best.cost)
                break;
            Approach rest = reachWithSuffix(frame, Cursor{from.row, startCol + k, true}, pen, row, col,
                                            best.cost - printed);
            if (printed + rest.cost < best.cost) {
                best = rest;
                best.cost += printed;
                best.prefix = k;
                best.returnFirst = startCol == 1 && startCost > 0;
            }
        }
    };
    if (from.col <= frame.rules.cols)
        withPrefix(from.col, 0);
    if (from.col != 1)
        withPrefix(1, 1);
    return best;
}

int colourLength(const Frame& frame, int colour, int pen)
{
    return static_cast<int>(
        colourSequence(static_cast<std::uint8_t>(colour), pen >= 0, frame.monochrome).size());
}

// The approach to a piece, with the colour switch it needs.
Approach approachPiece(const Frame& frame, const Cursor& from, int pen, const Piece& piece)
{
    int colour = piece.colour;
    // A blank needs a known pen too: only then is its background black.
    if (colour < 0 && pen < 0)
        colour = Colour::LightGrey;
    if (colour < 0 || colour == pen)
        return reach(frame, from, pen, piece.row, piece.first);
    const int switchCost = colourLength(frame, colour, pen);
    Approach before = reach(frame, from, pen, piece.row, piece.first);
    Approach after = reach(frame, from, colour, piece.row, piece.first);
    Approach& best = after.cost < before.cost ? after : before;
    best.colourFirst = after.cost < before.cost;
    best.cost += switchCost;
    best.pen = colour;
    return best;
}

Cursor pieceEnd(const Piece& piece)
{
    return Cursor{piece.row, piece.last + 1, true};
}

// A gap of this many cells or fewer between two pieces of one colour is
// printed again rather than moved over: no move right is shorter.
constexpr int reprintedGap = 3;

std::vector<Piece> cutPieces(Frame& frame, const ScreenGrid& shown)
{
    std::vector<Piece> pieces;
    const ScreenGrid& drawn = frame.drawn;
    for (int row = 1; row <= drawn.rows; ++row) {
        // Most rows of most frames are unchanged to the byte.
        const std::size_t rowStart = cellIndex(frame, row, 1);
        static_assert(sizeof(Cell) == 2, "cells compare as bytes");
        if (std::memcmp(&drawn.cells[rowStart], &shown.cells[rowStart],
                        static_cast<std::size_t>(drawn.cols) * sizeof(Cell)) == 0)
            continue;
        Piece* open = nullptr;
        for (int col = 1; col <= drawn.cols; ++col) {
            const Cell& want = cellAt(drawn, row, col);
            const bool differs = !looksSame(frame, want, cellAt(shown, row, col));
            frame.changed[cellIndex(frame, row, col)] = differs;
            if (!differs) {
                open = nullptr;
                continue;
            }
            const int colour = penlessBlank(frame, want.byte) ? -1 : want.colour;
            if (open != nullptr && colour >= 0 && open->colour >= 0 && open->colour != colour)
                open = nullptr;
            if (open == nullptr) {
                pieces.push_back(Piece{row, col, col, colour, 0});
                open = &pieces.back();
            }
            open->last = col;
            if (open->colour < 0)
                open->colour = colour;
            open->bytes += glyphLength(frame, row, col);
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
                fits = glyphLength(frame, piece.row, col) == 1 &&
                       (penlessBlank(frame, cellAt(drawn, piece.row, col).byte) ||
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

// The costs of approaches, computed once each: from the start (index 0) or
// the end of a piece (i + 1), to piece j, with pen number p.
struct CostTable {
    const Frame& frame;
    std::vector<int> pens;   // every pen the frame can leave
    std::vector<std::int16_t> memo;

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
            Cursor cursor =
                from == 0 ? frame.start : pieceEnd(frame.pieces[static_cast<std::size_t>(from - 1)]);
            memo[key] = static_cast<std::int16_t>(approachPiece(frame, cursor,
                                                                pens[static_cast<std::size_t>(penNumber)],
                                                                frame.pieces[static_cast<std::size_t>(to)])
                                                      .cost);
        }
        return memo[key];
    }
    // The pen after piece j, printed with pen number p before it.
    int penAfter(int to, int penNumber) const
    {
        int colour = frame.pieces[static_cast<std::size_t>(to)].colour;
        if (colour < 0)
            colour =
                pens[static_cast<std::size_t>(penNumber)] < 0 ? 7 : pens[static_cast<std::size_t>(penNumber)];
        return penIndex(colour);
    }
};

CostTable makeCostTable(const Frame& frame)
{
    CostTable table{frame, {frame.startPen}, {}};
    if (frame.startPen != 7)
        table.pens.push_back(7);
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
        total += table.cost(from, piece, pen) + table.frame.pieces[static_cast<std::size_t>(piece)].bytes;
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
    const std::size_t states = (std::size_t{1} << n) * static_cast<std::size_t>(n * pens);
    auto at = [&](int mask, int last, int pen) {
        return (static_cast<std::size_t>(mask) * static_cast<std::size_t>(n) +
                static_cast<std::size_t>(last)) *
                   static_cast<std::size_t>(pens) +
               static_cast<std::size_t>(pen);
    };
    constexpr int unreached = 1 << 30;
    std::vector<int> best(states, unreached);
    std::vector<std::int32_t> parent(states, -1);
    for (int j = 0; j < n; ++j) {
        std::size_t s = at(1 << j, j, table.penAfter(j, 0));
        int cost = table.cost(0, j, 0) + table.frame.pieces[static_cast<std::size_t>(j)].bytes;
        if (cost < best[s])
            best[s] = cost;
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
                    const int cost = best[s] + table.cost(last + 1, j, pen) +
                                     table.frame.pieces[static_cast<std::size_t>(j)].bytes;
                    if (cost < best[t]) {
                        best[t] = cost;
                        parent[t] = static_cast<std::int32_t>(s);
                    }
                }
            }
        }
    }
    const int full = (1 << n) - 1;
    std::size_t end = at(full, 0, 0);
    for (int last = 0; last < n; ++last)
        for (int pen = 0; pen < pens; ++pen)
            if (best[at(full, last, pen)] < best[end])
                end = at(full, last, pen);
    std::vector<int> order;
    for (std::int64_t s = static_cast<std::int64_t>(end); s >= 0; s = parent[static_cast<std::size_t>(s)])
        order.push_back(static_cast<int>((static_cast<std::size_t>(s) / static_cast<std::size_t>(pens)) %
                                         static_cast<std::size_t>(n)));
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
            const int colour = table.frame.pieces[static_cast<std::size_t>(j)].colour;
            const bool keepsPen =
                samePen && (colour < 0 || colour == table.pens[static_cast<std::size_t>(pen)]);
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
        const Cell& cell = cellAt(frame.drawn, row, col + k);
        out += glyphBytes(cell.byte, frame.utf8);
        cellAt(view.shown, row, col + k) = cell;
    }
}

void setPen(TerminalView& view, int colour, std::string& out)
{
    out += colourSequence(static_cast<std::uint8_t>(colour), view.pen >= 0, view.monochrome);
    view.pen = colour;
}

}   // namespace

void appendMove(TerminalView& view, int row, int col, std::string& out)
{
    const MoveRules rules{view.shown.cols, view.lineFeedKeepsColumn};
    appendMoveSteps(shortestMove(rules, Cursor{view.row, view.col, view.cursorKnown}, row, col), out);
    view.row = row;
    view.col = col;
    view.cursorKnown = true;
}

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
    Frame frame{drawn,
                Cursor{view.row, view.col, view.cursorKnown},
                view.pen,
                utf8,
                view.monochrome,
                MoveRules{drawn.cols, view.lineFeedKeepsColumn},
                std::vector<std::uint8_t>(drawn.cells.size(), 0),
                {}};
    frame.pieces = cutPieces(frame, view.shown);

    for (int index : chooseOrder(frame)) {
        const Piece& piece = frame.pieces[static_cast<std::size_t>(index)];
        const Cursor cursor{view.row, view.col, view.cursorKnown};
        const Approach approach = approachPiece(frame, cursor, view.pen, piece);
        if (approach.colourFirst)
            setPen(view, approach.pen, out);
        if (approach.returnFirst)
            out += '\r';
        reprintCells(view, frame, cursor.row, approach.returnFirst ? 1 : cursor.col, approach.prefix, out);
        appendMoveSteps(approach.move, out);
        reprintCells(view, frame, piece.row, piece.first - approach.suffix, approach.suffix, out);
        if (approach.pen != view.pen)
            setPen(view, approach.pen, out);
        reprintCells(view, frame, piece.row, piece.first, piece.last - piece.first + 1, out);
        view.row = piece.row;
        view.col = piece.last + 1;
        view.cursorKnown = true;
    }
}

}   // namespace Console
