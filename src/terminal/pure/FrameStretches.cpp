#include "terminal/pure/FrameStretches.h"

#include <algorithm>
#include <cstring>

#include "terminal/pure/VtSequences.h"

namespace Console {

namespace {

bool looksSame(const UpdatePlan& plan, const Cell& a, const Cell& b)
{
    return plan.canvas.monochrome ? a.byte == b.byte && a.colour == b.colour : looksSame(a, b);
}

// A gap of this many cells or fewer between two stretches of one colour is
// printed again rather than moved over: no move right is shorter.
constexpr int reprintedGap = 3;

}   // namespace

std::vector<Stretch> cutStretches(UpdatePlan& plan, const ScreenGrid& shown)
{
    std::vector<Stretch> stretches;
    const ScreenGrid& drawn = plan.canvas.drawn;
    for (int row = 1; row <= drawn.rows; ++row) {
        // Most rows of most frames are unchanged to the byte.
        const std::size_t rowStart = cellIndex(drawn, row, 1);
        static_assert(sizeof(Cell) == 2, "cells compare as bytes");
        if (std::memcmp(&drawn.cells[rowStart], &shown.cells[rowStart],
                        static_cast<std::size_t>(drawn.cols) * sizeof(Cell)) == 0)
            continue;
        Stretch* open = nullptr;
        for (int col = 1; col <= drawn.cols; ++col) {
            const Cell& want = cellAt(drawn, row, col);
            const bool differs = !looksSame(plan, want, cellAt(shown, row, col));
            plan.canvas.changed[cellIndex(drawn, row, col)] = differs;
            if (!differs) {
                open = nullptr;
                continue;
            }
            const int colour = penlessBlank(plan.canvas, want.byte) ? -1 : want.colour;
            if (open != nullptr && colour >= 0 && open->colour >= 0 && open->colour != colour)
                open = nullptr;
            if (open == nullptr) {
                stretches.push_back(Stretch{row, col, col, colour, 0});
                open = &stretches.back();
            }
            open->last = col;
            if (open->colour < 0)
                open->colour = colour;
            open->bytes += glyphLength(plan.canvas, row, col);
        }
    }
    // Stretches joined over short gaps of cells that the joint colour prints
    // as they are.
    std::vector<Stretch> joined;
    for (const Stretch& stretch : stretches) {
        if (!joined.empty()) {
            Stretch& last = joined.back();
            const int colour = last.colour >= 0 ? last.colour : stretch.colour;
            const int gap = stretch.first - last.last - 1;
            bool fits = last.row == stretch.row && gap <= reprintedGap &&
                        (last.colour < 0 || stretch.colour < 0 || last.colour == stretch.colour);
            for (int col = last.last + 1; fits && col < stretch.first; ++col)
                fits = glyphLength(plan.canvas, stretch.row, col) == 1 &&
                       (penlessBlank(plan.canvas, cellAt(drawn, stretch.row, col).byte) ||
                        cellAt(drawn, stretch.row, col).colour == colour);
            if (fits) {
                last.last = stretch.last;
                last.colour = colour;
                last.bytes += gap + stretch.bytes;
                continue;
            }
        }
        joined.push_back(stretch);
    }
    return joined;
}

namespace {

// Blanks may be erased rather than printed, as the clear erases the screen:
// with the pen on black, an erase leaves the very blank the clear leaves,
// on a terminal that fills erased cells with the pen's background and on
// one that fills them with its own (GNU screen's default). So an erase is
// sent only with a known pen, which always stands on black, and only where
// every cell it reaches is to be a blank: the cells of a stretch (ESC [ n X),
// or every cell to the end of the row (ESC [ K). Without colour a blank is
// not alike in every pen, and nothing is erased. Never from a pending wrap:
// a stretch starts on a cell.
bool blankToRowEnd(const UpdatePlan& plan, int row, int col)
{
    for (; col <= plan.canvas.drawn.cols; ++col)
        if (!penlessBlank(plan.canvas, cellAt(plan.canvas.drawn, row, col).byte))
            return false;
    return true;
}

constexpr int eraseToEndLength = static_cast<int>(Vt::eraseToRowEnd.size());

// The first of the blanks that end the stretch and run on to the end of the
// row; last + 1 if there are none.
int blankTailOf(const UpdatePlan& plan, const Stretch& stretch)
{
    if (!blankToRowEnd(plan, stretch.row, stretch.last + 1))
        return stretch.last + 1;
    int tail = stretch.last + 1;
    while (tail > stretch.first &&
           penlessBlank(plan.canvas, cellAt(plan.canvas.drawn, stretch.row, tail - 1).byte))
        --tail;
    return tail;
}

}   // namespace

std::vector<Stretch> chooseErases(const UpdatePlan& plan, const std::vector<Stretch>& stretches)
{
    std::vector<Stretch> chosen;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        Stretch stretch = stretches[i];
        const bool moreOnRow = i + 1 < stretches.size() && stretches[i + 1].row == stretch.row;
        const int tail = blankTailOf(plan, stretch);
        int tailBytes = 0;
        for (int col = tail; col <= stretch.last; ++col)
            tailBytes += glyphLength(plan.canvas, stretch.row, col);
        if (tail <= stretch.last && (tailBytes > eraseToEndLength || moreOnRow)) {
            if (tail > stretch.first)
                chosen.push_back(
                    Stretch{stretch.row, stretch.first, tail - 1, stretch.colour, stretch.bytes - tailBytes});
            chosen.push_back(
                Stretch{stretch.row, tail, stretch.last, -1, eraseToEndLength, Writing::EraseToEnd});
            while (i + 1 < stretches.size() && stretches[i + 1].row == stretch.row)
                ++i;
            continue;
        }
        const int eraseLength = static_cast<int>(Vt::eraseCells(stretch.last - stretch.first + 1).size());
        if (stretch.colour < 0 && eraseLength < stretch.bytes) {
            stretch.writing = Writing::EraseCells;
            stretch.bytes = eraseLength;
        }
        chosen.push_back(stretch);
    }
    return chosen;
}

namespace {

// A cell the erase below leaves as drawn: a blank, and without colour one
// in the plain shade, which an erase with the pen off reverse video leaves.
bool erasedAsDrawn(const UpdatePlan& plan, const Cell& cell)
{
    return isBlankByte(cell.byte) && (!plan.canvas.monochrome || cell.colour == Colour::LightGrey);
}

// The stretches before cell `from` (reading order), and the erase below
// from there.
std::vector<Stretch> erasedFrom(const UpdatePlan& plan, const std::vector<Stretch>& cut, std::size_t from)
{
    const ScreenGrid& drawn = plan.canvas.drawn;
    const int row = static_cast<int>(from) / drawn.cols + 1;
    const int col = static_cast<int>(from) % drawn.cols + 1;
    std::vector<Stretch> kept;
    for (Stretch stretch : cut) {
        if (stretch.row > row || (stretch.row == row && stretch.first >= col))
            continue;
        if (stretch.row == row && stretch.last >= col) {
            stretch.last = col - 1;
            stretch.bytes = 0;
            for (int c = stretch.first; c <= stretch.last; ++c)
                stretch.bytes += glyphLength(plan.canvas, row, c);
        }
        kept.push_back(stretch);
    }
    const int pen = plan.canvas.monochrome ? Colour::LightGrey : -1;
    kept.push_back(
        Stretch{row, col, drawn.cols, pen, static_cast<int>(Vt::eraseBelow.size()), Writing::EraseBelow});
    return kept;
}

}   // namespace

std::vector<std::vector<Stretch>> lineTailChoices(const UpdatePlan& plan, const std::vector<Stretch>& cut)
{
    std::vector<std::vector<Stretch>> choices{cut};
    const ScreenGrid& drawn = plan.canvas.drawn;
    // The line's first cell, and the cell after its last one that is not blank.
    std::size_t textEnd = cellIndex(drawn, 1, plan.canvas.firstCol);
    for (std::size_t i = textEnd; i < drawn.cells.size(); ++i)
        if (!erasedAsDrawn(plan, drawn.cells[i]))
            textEnd = i + 1;
    std::size_t firstChanged = textEnd;
    while (firstChanged < drawn.cells.size() && !plan.canvas.changed[firstChanged])
        ++firstChanged;
    if (firstChanged == drawn.cells.size())
        return choices;
    // From the end of the text, from the first blank that changed, or where
    // the cursor is to stand, so that no move follows.
    std::vector<std::size_t> starts{textEnd, firstChanged};
    if (plan.goal.placed) {
        const std::size_t goal = cellIndex(drawn, plan.goal.row, plan.goal.col);
        if (goal > textEnd)
            starts.push_back(goal);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (std::size_t start : starts)
        choices.push_back(erasedFrom(plan, cut, start));
    return choices;
}

}   // namespace Console
