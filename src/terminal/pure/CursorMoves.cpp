#include "terminal/pure/CursorMoves.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "terminal/pure/VtSequences.h"

namespace Console {

namespace {

using Op = MoveOp;
using Step = MoveStep;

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
    case Op::ReverseIndex:
    case Op::LineEnd: return 2 * step.n;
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
        // The parameters that are 1 left out.
        if (step.col != 1)
            out += Vt::cursorTo(step.n, step.col);
        else if (step.n != 1)
            out += Vt::cursorToRow(step.n);
        else
            out += Vt::home;
        return;
    case Op::Return: out += '\r'; return;
    case Op::LineFeed: out.append(static_cast<std::size_t>(step.n), '\n'); return;
    case Op::Backspace: out.append(static_cast<std::size_t>(step.n), '\b'); return;
    case Op::ReverseIndex:
        for (int i = 0; i < step.n; ++i)
            out += Vt::reverseIndex;
        return;
    case Op::LineEnd:
        for (int i = 0; i < step.n; ++i)
            out += "\r\n";
        return;
    default: out += Vt::countedMove(step.n, finals[static_cast<int>(step.op)]); return;
    }
}

void addStep(Move& move, const Step& step)
{
    move.steps[static_cast<std::size_t>(move.count++)] = step;
    move.cost += stepLength(step);
}

Move moveOf(std::initializer_list<Step> steps)
{
    Move move;
    for (const Step& step : steps)
        addStep(move, step);
    return move;
}

// The move under way: where it goes, and the shortest found so far.
struct Plan {
    int row;
    int col;
    int fromCol;    // the column the move starts from: the last one if a wrap is pending
    bool pending;   // a wrap is pending
    int down;       // rows to go down, negative up
    Move best;
};

// `start` and then `steps`, kept if shorter than the best so far; of two
// as short the first found is kept.
void consider(Plan& plan, const Move& start, std::initializer_list<Step> steps)
{
    Move move = start;
    for (const Step& step : steps)
        addStep(move, step);
    if (move.cost < plan.best.cost)
        plan.best = move;
}

// After `start` (the row reached, the column kept, or nothing), along the
// row to the column. A pending wrap needs a step to leave it.
void considerAlongRow(Plan& plan, const Move& start)
{
    const int col = plan.col;
    const int fromCol = plan.fromCol;
    if (fromCol == col && (start.count > 0 || !plan.pending))
        consider(plan, start, {});
    if (col > fromCol)
        consider(plan, start, {Step{Op::Right, col - fromCol}});
    if (col < fromCol) {
        consider(plan, start, {Step{Op::Left, fromCol - col}});
        if (fromCol - col < 8)
            consider(plan, start, {Step{Op::Backspace, fromCol - col}});
    }
    if (col == 1)
        consider(plan, start, {Step{Op::Return}});
    else
        consider(plan, start, {Step{Op::Return}, Step{Op::Right, col - 1}});
    consider(plan, start, {Step{Op::Column, col}});
}

// Rows first with the column kept, then along the row. A line feed or
// reverse index from a pending wrap is avoided, since terminals differ on
// the column they leave; a reverse index is only used below the top row,
// where it cannot scroll.
void considerRowsKeepingColumn(Plan& plan, const MoveRules& rules)
{
    const int down = plan.down;
    if (down == 0) {
        considerAlongRow(plan, Move{});
        return;
    }
    if (down > 0) {
        considerAlongRow(plan, moveOf({Step{Op::Down, down}}));
        if (rules.lineFeedKeepsColumn && !plan.pending)
            considerAlongRow(plan, moveOf({Step{Op::LineFeed, down}}));
    } else {
        considerAlongRow(plan, moveOf({Step{Op::Up, -down}}));
        if (!plan.pending)
            considerAlongRow(plan, moveOf({Step{Op::ReverseIndex, -down}}));
    }
    considerAlongRow(plan, moveOf({Step{Op::Row, plan.row}}));
}

// After `start` has reached column 1 of the row, right to the column.
void considerFromColumnOne(Plan& plan, const Move& start)
{
    if (plan.col == 1) {
        consider(plan, start, {});
        return;
    }
    consider(plan, start, {Step{Op::Right, plan.col - 1}});
    consider(plan, start, {Step{Op::Column, plan.col}});
}

// Rows first to column 1, then right. CR before LF reaches column 1 below
// whether or not the terminal adds a CR to a LF itself.
void considerRowsToColumnOne(Plan& plan)
{
    const int down = plan.down;
    if (down > 0) {
        considerFromColumnOne(plan, moveOf({Step{Op::Return}, Step{Op::LineFeed, down}}));
        considerFromColumnOne(plan, moveOf({Step{Op::NextLine, down}}));
    } else if (down < 0) {
        considerFromColumnOne(plan, moveOf({Step{Op::PrevLine, -down}}));
        considerFromColumnOne(plan, moveOf({Step{Op::Return}, Step{Op::ReverseIndex, -down}}));
    }
}

// Along one of the line's rows: from column 1 and by the column first, then
// from where the cursor stands; of two as short the first is kept, so a
// tie goes to the move that does not count from the cursor. A backspace
// never leaves a pending wrap, on which terminals differ.
void considerAlongLineRow(Plan& plan, const Move& start)
{
    const int col = plan.col;
    const int fromCol = plan.fromCol;
    const bool pending = plan.pending && start.count == 0;
    if (col == 1)
        consider(plan, start, {Step{Op::Return}});
    else
        consider(plan, start, {Step{Op::Return}, Step{Op::Right, col - 1}});
    consider(plan, start, {Step{Op::Column, col}});
    if (col > fromCol)
        consider(plan, start, {Step{Op::Right, col - fromCol}});
    if (col < fromCol)
        consider(plan, start, {Step{Op::Left, fromCol - col}});
    if (col == fromCol && !pending)
        consider(plan, start, {});
    if (col < fromCol && !pending)
        consider(plan, start, {Step{Op::Backspace, fromCol - col}});
}

Step rowsStep(int down)
{
    return down < 0 ? Step{Op::Up, -down} : Step{Op::Down, down};
}

// On the line's rows: up or down by a count, never a scroll, then along
// the row; a row below the open ones is opened by line ends from the last
// open row, which scroll the screen at its bottom.
Move shortestLineMove(const MoveRules& rules, const Cursor& from, int row, int col)
{
    const bool pending = from.col > rules.cols;
    if (!pending && from.row == row && from.col == col)
        return Move{};
    Move unreached;
    unreached.cost = std::numeric_limits<int>::max();
    Plan plan{row, col, pending ? rules.cols : from.col, pending, row - from.row, unreached};
    if (row <= rules.openRows) {
        considerAlongLineRow(plan, plan.down == 0 ? Move{} : moveOf({rowsStep(plan.down)}));
        return plan.best;
    }
    Move start;
    if (from.row != rules.openRows)
        addStep(start, rowsStep(rules.openRows - from.row));
    addStep(start, Step{Op::LineEnd, row - rules.openRows});
    considerFromColumnOne(plan, start);
    return plan.best;
}

}   // namespace

// From an unknown place only the absolute move is sure. Otherwise every
// relative way is weighed against it: from a pending wrap a move starts at
// the last column.
Move shortestMove(const MoveRules& rules, const Cursor& from, int row, int col)
{
    if (!rules.rowsKnown)
        return shortestLineMove(rules, from, row, col);
    const Move absolute = moveOf({Step{Op::Goto, row, col}});
    if (!from.known)
        return absolute;
    const bool pending = from.col > rules.cols;
    if (!pending && from.row == row && from.col == col)
        return Move{};
    Plan plan{row, col, pending ? rules.cols : from.col, pending, row - from.row, absolute};
    considerRowsKeepingColumn(plan, rules);
    considerRowsToColumnOne(plan);
    return plan.best;
}

void appendMoveSteps(const Move& move, std::string& out)
{
    for (int i = 0; i < move.count; ++i)
        appendStep(move.steps[static_cast<std::size_t>(i)], out);
}

// ---------------------------------------------------------------------------
// Moves that print on their way the cells already right.

bool penlessBlank(const Canvas& canvas, std::uint8_t byte)
{
    return !canvas.monochrome && isBlankByte(byte);
}

int glyphLength(const Canvas& canvas, int row, int col)
{
    return static_cast<int>(glyphBytes(cellAt(canvas.drawn, row, col).byte, canvas.utf8).size());
}

namespace {

// A cell that already looks right can be printed again with the pen: a
// blank in any pen (the background is black once any pen is set), others
// only in their own colour.
bool reprintable(const Canvas& canvas, int row, int col, int pen)
{
    if (pen < 0 || canvas.changed[cellIndex(canvas.drawn, row, col)] || (row == 1 && col < canvas.firstCol))
        return false;
    const Cell& cell = cellAt(canvas.drawn, row, col);
    return penlessBlank(canvas, cell.byte) || cell.colour == pen;
}

// The move to (row, col) when a glyph is printed there next: on the line's
// rows, which wrap into each other, none from a wrap pending on the row
// above, as the glyph goes to column 1 of the row below by itself.
Move moveToPrint(const Canvas& canvas, const Cursor& from, int row, int col)
{
    if (!canvas.rules.rowsKnown && from.col > canvas.rules.cols && row == from.row + 1 && col == 1)
        return Move{};
    return shortestMove(canvas.rules, from, row, col);
}

// The cheapest move to (row, col), or to a cell before it on its row from
// which printing again the cells already right gets there. With
// `printing`, a glyph is printed at (row, col) next.
Approach reachWithSuffix(const Canvas& canvas, const Cursor& from, int pen, int row, int col, int limit,
                         bool printing)
{
    Approach best;
    best.move = printing ? moveToPrint(canvas, from, row, col) : shortestMove(canvas.rules, from, row, col);
    best.cost = best.move.cost;
    best.pen = pen;
    int printed = 0;
    for (int k = 1; col - k >= 1 && best.cost > 0 && reprintable(canvas, row, col - k, pen); ++k) {
        printed += glyphLength(canvas, row, col - k);
        if (printed >= std::min(best.cost, limit))
            break;
        Move move = moveToPrint(canvas, from, row, col - k);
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
// from column 1 after a carriage return, so that a move up or down keeps
// the column they reach, or on the line's rows from a pending wrap on at
// the start of the row below) and after it. With `printing`, a glyph is
// printed at (row, col) next.
Approach reach(const Canvas& canvas, const Cursor& from, int pen, int row, int col, bool printing)
{
    Approach best = reachWithSuffix(canvas, from, pen, row, col, std::numeric_limits<int>::max(), printing);
    if (best.cost == 0 || !from.known)
        return best;

    auto withPrefix = [&](PrefixStart start, int onRow, int startCol) {
        int printed = start == PrefixStart::AfterReturn ? 1 : 0;
        for (int k = 1; onRow <= canvas.drawn.rows && startCol + k - 1 <= canvas.rules.cols &&
                        reprintable(canvas, onRow, startCol + k - 1, pen);
             ++k) {
            printed += glyphLength(canvas, onRow, startCol + k - 1);
            if (printed >= best.cost)
                break;
            Approach rest = reachWithSuffix(canvas, Cursor{onRow, startCol + k, true}, pen, row, col,
                                            best.cost - printed, printing);
            if (printed + rest.cost < best.cost) {
                best = rest;
                best.cost += printed;
                best.prefix = k;
                best.prefixFrom = start;
            }
        }
    };
    const bool pending = from.col > canvas.rules.cols;
    if (!pending)
        withPrefix(PrefixStart::AtCursor, from.row, from.col);
    if (from.col != 1)
        withPrefix(PrefixStart::AfterReturn, from.row, 1);
    if (pending && !canvas.rules.rowsKnown)
        withPrefix(PrefixStart::AfterWrap, from.row + 1, 1);
    return best;
}

}   // namespace

Approach planCursorPlace(const Canvas& canvas, const Cursor& from, int pen, int row, int col)
{
    return reach(canvas, from, pen, row, col, false);
}

Approach planApproach(const Canvas& canvas, const Cursor& from, int pen, int row, int col, int colour,
                      bool printing)
{
    // A blank needs a known pen too: only then is its background black.
    if (colour < 0 && pen < 0)
        colour = Colour::LightGrey;
    if (colour < 0 || colour == pen)
        return reach(canvas, from, pen, row, col, printing);
    const int switchCost = static_cast<int>(
        colourSequence(static_cast<std::uint8_t>(colour), pen >= 0, canvas.monochrome).size());
    Approach before = reach(canvas, from, pen, row, col, printing);
    Approach after = reach(canvas, from, colour, row, col, printing);
    Approach& best = after.cost < before.cost ? after : before;
    best.colourFirst = after.cost < before.cost;
    best.cost += switchCost;
    best.pen = colour;
    return best;
}

}   // namespace Console
