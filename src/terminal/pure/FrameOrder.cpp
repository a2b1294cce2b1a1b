#include "terminal/pure/FrameOrder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "terminal/pure/FrameStretches.h"
#include "terminal/pure/VtSequences.h"

namespace Console {

namespace {

// The costs of approaches, computed once each: from the start (index 0) or
// the end of a stretch (i + 1), to stretch j, with pen number p.
struct CostTable {
    const UpdatePlan& plan;
    std::vector<int> pens;   // every pen the plan can leave
    std::vector<std::int16_t> memo;
    std::vector<std::int16_t> goalMemo;   // from the start or a stretch's end to the cursor's goal

    const Stretch& stretch(int i) const { return plan.stretches[static_cast<std::size_t>(i)]; }
    int pen(int number) const { return pens[static_cast<std::size_t>(number)]; }
    int penIndex(int pen) const
    {
        return static_cast<int>(std::find(pens.begin(), pens.end(), pen) - pens.begin());
    }
    int cost(int from, int to, int penNumber)
    {
        const std::size_t n = plan.stretches.size();
        std::size_t key = (static_cast<std::size_t>(from) * n + static_cast<std::size_t>(to)) * pens.size() +
                          static_cast<std::size_t>(penNumber);
        if (memo[key] < 0) {
            const Cursor cursor = from == 0 ? plan.start : stretchEnd(stretch(from - 1));
            memo[key] = static_cast<std::int16_t>(
                planApproach(plan.canvas, cursor, pen(penNumber), stretch(to).row, stretch(to).first,
                             stretch(to).colour, stretch(to).writing == Writing::Print)
                    .cost);
        }
        return memo[key];
    }
    // The approach to stretch j and its cells.
    int visit(int from, int to, int penNumber) { return cost(from, to, penNumber) + stretch(to).bytes; }
    // The move that places a shown cursor at the end, with pen number p.
    int toGoal(int from, int penNumber)
    {
        if (!plan.goal.placed)
            return 0;
        const std::size_t key =
            static_cast<std::size_t>(from) * pens.size() + static_cast<std::size_t>(penNumber);
        if (goalMemo[key] < 0) {
            const Cursor cursor = from == 0 ? plan.start : stretchEnd(stretch(from - 1));
            goalMemo[key] = static_cast<std::int16_t>(
                planCursorPlace(plan.canvas, cursor, pen(penNumber), plan.goal.row, plan.goal.col).cost);
        }
        return goalMemo[key];
    }
    // The pen after stretch j, printed with pen number p before it.
    int penAfter(int to, int penNumber) const
    {
        const int colour = stretch(to).colour;
        return penIndex(colour >= 0 ? colour : pen(penNumber) < 0 ? Colour::LightGrey : pen(penNumber));
    }
};

CostTable makeCostTable(const UpdatePlan& plan)
{
    CostTable table{plan, {plan.startPen}, {}, {}};
    if (plan.startPen != Colour::LightGrey)
        table.pens.push_back(Colour::LightGrey);
    for (const Stretch& stretch : plan.stretches)
        if (stretch.colour >= 0 && table.penIndex(stretch.colour) == static_cast<int>(table.pens.size()))
            table.pens.push_back(stretch.colour);
    const std::size_t n = plan.stretches.size();
    table.memo.assign((n + 1) * n * table.pens.size(), -1);
    table.goalMemo.assign((n + 1) * table.pens.size(), -1);
    return table;
}

int orderCost(CostTable& table, const std::vector<int>& order)
{
    int total = 0;
    int from = 0;
    int pen = 0;
    for (int stretch : order) {
        total += table.visit(from, stretch, pen);
        pen = table.penAfter(stretch, pen);
        from = stretch + 1;
    }
    return total + table.toGoal(from, pen);
}

// Every order of a few stretches, by their subsets: the cheapest way to have
// printed the stretches of `mask` ending with stretch `last` and pen `pen`.
std::vector<int> exactOrder(CostTable& table)
{
    const int n = static_cast<int>(table.plan.stretches.size());
    const int pens = static_cast<int>(table.pens.size());
    // At most exactStretches stretches: every state's number fits an int.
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
    // The states of every stretch printed are the last ones, each with the
    // cursor's way to its goal after it.
    std::size_t end = at(full, 0, 0);
    int endCost = unreached;
    for (std::size_t s = end; s < states; ++s) {
        if (best[s] == unreached)
            continue;
        const int last = static_cast<int>(s) / pens % n;
        const int cost = best[s] + table.toGoal(last + 1, static_cast<int>(s) % pens);
        if (cost < endCost) {
            endCost = cost;
            end = s;
        }
    }
    std::vector<int> order;
    for (std::int32_t s = static_cast<std::int32_t>(end); s >= 0; s = parent[static_cast<std::size_t>(s)])
        order.push_back(s / pens % n);
    std::reverse(order.begin(), order.end());
    return order;
}

// Nearest first: always the stretch that is cheapest to reach next. With
// `samePen` the stretches the pen prints as it stands come first, so the
// colours are visited one after another.
std::vector<int> nearestOrder(CostTable& table, bool samePen)
{
    const int n = static_cast<int>(table.plan.stretches.size());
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
            const int colour = table.stretch(j).colour;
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
    const std::vector<Stretch>& stretches = table.plan.stretches;
    std::vector<int> colours = {table.plan.startPen};
    for (const Stretch& stretch : stretches)
        if (stretch.colour >= 0 && std::find(colours.begin(), colours.end(), stretch.colour) == colours.end())
            colours.push_back(stretch.colour);
    std::vector<int> order;
    for (int colour : colours)
        for (std::size_t i = 0; i < stretches.size(); ++i)
            if (stretches[i].colour == colour || (stretches[i].colour < 0 && colour == colours.front()))
                order.push_back(static_cast<int>(i));
    return order;
}

// Stretches each moved to the place in the order where they cost least, as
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
                const int stretch = trial[i];
                trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(i));
                trial.insert(trial.begin() + static_cast<std::ptrdiff_t>(k), stretch);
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

// Up to `exactStretches` stretches every order is tried. Beyond, a few orders
// are compared: row order, the colours one after another, and nearest
// first while that stays cheap; up to `improvedStretches` the best is then
// improved stretch by stretch. Past `comparedStretches` the plan goes in row
// order, which costs nothing to find.
constexpr std::size_t exactStretches = 7;
constexpr std::size_t improvedStretches = 16;
constexpr std::size_t nearestStretches = 32;
constexpr std::size_t comparedStretches = 96;

// An order of the stretches and what the update costs in it.
struct Ordered {
    std::vector<int> order;
    int cost = 0;
};

Ordered chooseOrder(const UpdatePlan& plan)
{
    const std::size_t n = plan.stretches.size();
    std::vector<int> rowOrder(n);
    for (std::size_t i = 0; i < n; ++i)
        rowOrder[i] = static_cast<int>(i);
    if (n > comparedStretches)
        return {rowOrder, 0};
    CostTable table = makeCostTable(plan);
    if (n <= 1)
        return {rowOrder, orderCost(table, rowOrder)};
    if (n <= exactStretches) {
        std::vector<int> order = exactOrder(table);
        const int cost = orderCost(table, order);
        return {std::move(order), cost};
    }
    Ordered best{rowOrder, orderCost(table, rowOrder)};
    auto offer = [&](std::vector<int> order) {
        const int cost = orderCost(table, order);
        if (cost < best.cost)
            best = {std::move(order), cost};
    };
    offer(colourOrder(table));
    if (n <= nearestStretches) {
        offer(nearestOrder(table, false));
        offer(nearestOrder(table, true));
    }
    if (n <= improvedStretches)
        improveOrder(table, best.order, best.cost);
    return best;
}

void reprintCells(TerminalView& view, const UpdatePlan& plan, int row, int col, int count, std::string& out)
{
    for (int k = 0; k < count; ++k) {
        const Cell& cell = cellAt(plan.canvas.drawn, row, col + k);
        out += glyphBytes(cell.byte, plan.canvas.utf8);
        cellAt(view.shown, row, col + k) = cell;
    }
}

// The stretch's cells printed or erased, the cursor left where stretchEnd says.
void writeStretch(TerminalView& view, const UpdatePlan& plan, const Stretch& stretch, std::string& out)
{
    int through = stretch.last;
    switch (stretch.writing) {
    case Writing::Print:
        reprintCells(view, plan, stretch.row, stretch.first, stretch.last - stretch.first + 1, out);
        break;
    case Writing::EraseCells: out += Vt::eraseCells(stretch.last - stretch.first + 1); break;
    case Writing::EraseToEnd:
        out += Vt::eraseToRowEnd;
        through = plan.canvas.drawn.cols;
        break;
    case Writing::EraseBelow: {
        out += Vt::eraseBelow;
        const std::size_t from = cellIndex(view.shown, stretch.row, stretch.first);
        std::copy(plan.canvas.drawn.cells.begin() + static_cast<std::ptrdiff_t>(from),
                  plan.canvas.drawn.cells.end(),
                  view.shown.cells.begin() + static_cast<std::ptrdiff_t>(from));
        break;
    }
    }
    for (int col = stretch.first; stretch.writing != Writing::Print && col <= through; ++col)
        cellAt(view.shown, stretch.row, col) = cellAt(plan.canvas.drawn, stretch.row, col);
    const Cursor end = stretchEnd(stretch);
    view.row = end.row;
    view.col = end.col;
    view.cursorKnown = true;
}

void setPen(TerminalView& view, int colour, std::string& out)
{
    out += colourSequence(static_cast<std::uint8_t>(colour), view.pen >= 0, view.monochrome);
    view.pen = colour;
}

// Takes the cursor to (row, col) the way `approach` says, printing again
// on the way the cells it names.
void takeApproach(TerminalView& view, UpdatePlan& plan, const Approach& approach, int row, int col,
                  std::string& out)
{
    const Cursor cursor{view.row, view.col, view.cursorKnown};
    if (approach.colourFirst)
        setPen(view, approach.pen, out);
    if (approach.prefixFrom == PrefixStart::AfterReturn)
        out += '\r';
    const bool wrapped = approach.prefixFrom == PrefixStart::AfterWrap;
    reprintCells(view, plan, wrapped ? cursor.row + 1 : cursor.row,
                 approach.prefixFrom == PrefixStart::AtCursor ? cursor.col : 1, approach.prefix, out);
    appendMoveSteps(approach.move, out);
    reprintCells(view, plan, row, col - approach.suffix, approach.suffix, out);
    if (approach.pen != view.pen)
        setPen(view, approach.pen, out);
    view.row = row;
    view.col = col;
    view.cursorKnown = true;
    // A row the cursor reached is on the screen from then on.
    view.openRows = std::max(view.openRows, row);
    plan.canvas.rules.openRows = view.openRows;
}

// The stretches to write and their order: on the line's rows, of the ways
// to write the blanks after the text, the one whose update costs least.
Ordered chooseStretches(UpdatePlan& plan, const ScreenGrid& shown)
{
    const std::vector<Stretch> cut = cutStretches(plan, shown);
    if (plan.canvas.rules.rowsKnown) {
        plan.stretches = chooseErases(plan, cut);
        return chooseOrder(plan);
    }
    Ordered best;
    std::vector<Stretch> chosen;
    bool first = true;
    for (std::vector<Stretch>& choice : lineTailChoices(plan, cut)) {
        plan.stretches = choice;
        Ordered ordered = chooseOrder(plan);
        if (first || ordered.cost < best.cost) {
            best = std::move(ordered);
            chosen = std::move(choice);
            first = false;
        }
    }
    plan.stretches = std::move(chosen);
    return best;
}

}   // namespace

void renderUpdate(TerminalView& view, const ScreenGrid& drawn, bool utf8, std::string& out, CursorGoal goal)
{
    // Without colour the cells are compared and printed in their shades.
    if (view.monochrome && std::any_of(drawn.cells.begin(), drawn.cells.end(), [](const Cell& cell) {
            return cell.colour != shownColour(cell.colour, true);
        })) {
        ScreenGrid shaded = drawn;
        for (Cell& cell : shaded.cells)
            cell.colour = shownColour(cell.colour, true);
        renderUpdate(view, shaded, utf8, out, goal);
        return;
    }
    const MoveRules rules{drawn.cols, view.lineFeedKeepsColumn, view.rowsKnown, view.openRows};
    UpdatePlan plan{Canvas{drawn, utf8, view.monochrome, rules,
                           std::vector<std::uint8_t>(drawn.cells.size(), 0), view.firstCol},
                    Cursor{view.row, view.col, view.cursorKnown},
                    view.pen,
                    {},
                    goal};
    for (int index : chooseStretches(plan, view.shown).order) {
        const Stretch& stretch = plan.stretches[static_cast<std::size_t>(index)];
        const Approach approach =
            planApproach(plan.canvas, Cursor{view.row, view.col, view.cursorKnown}, view.pen, stretch.row,
                         stretch.first, stretch.colour, stretch.writing == Writing::Print);
        takeApproach(view, plan, approach, stretch.row, stretch.first, out);
        writeStretch(view, plan, stretch, out);
    }
    if (goal.placed) {
        const Approach approach = planCursorPlace(plan.canvas, Cursor{view.row, view.col, view.cursorKnown},
                                                  view.pen, goal.row, goal.col);
        takeApproach(view, plan, approach, goal.row, goal.col, out);
    }
}

}   // namespace Console
