// The fewest rectangles that hold exactly a set of cells, against an
// exhaustive search of its own: every set of cells of a 4 x 4 grid and of
// 3 x 5, and random sets of a 6 x 6 grid, each solved by trying every
// rectangle at the first cell not yet held, which is where one of them must
// have its top left corner.
#include "terminal/pure/CellCover.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Console::CellRect;

struct Cells {
    int rows = 0;
    int cols = 0;
    std::vector<bool> marked;
    bool at(int row, int col) const { return marked[static_cast<std::size_t>(row * cols + col)]; }
};

Cells fromBits(int rows, int cols, std::uint32_t bits)
{
    Cells cells{rows, cols, std::vector<bool>(static_cast<std::size_t>(rows * cols))};
    for (std::size_t i = 0; i < cells.marked.size(); ++i)
        cells.marked[i] = ((bits >> i) & 1u) != 0;
    return cells;
}

// Rows of the grid as text: '#' held, '.' not.
Cells fromRows(const std::vector<std::string>& rows)
{
    Cells cells{static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), {}};
    for (const std::string& row : rows)
        for (char c : row)
            cells.marked.push_back(c == '#');
    return cells;
}

std::string drawn(const Cells& cells)
{
    std::string text;
    for (int r = 0; r < cells.rows; ++r) {
        for (int c = 0; c < cells.cols; ++c)
            text += cells.at(r, c) ? '#' : '.';
        text += '\n';
    }
    return text;
}

// The fewest rectangles by search: the first cell in reading order that no
// rectangle holds yet must be a top left corner (the cells above it and to
// its left are held already, or not marked), so every rectangle from it
// that holds only marked cells not yet held is tried.
struct Search {
    const Cells& cells;
    std::vector<bool> held;
    int best;

    void from(int count)
    {
        std::size_t first = 0;
        while (first < held.size() && (held[first] || !cells.marked[first]))
            ++first;
        if (first == held.size()) {
            best = std::min(best, count);
            return;
        }
        if (count + 1 >= best)
            return;
        const int row = static_cast<int>(first) / cells.cols;
        const int col = static_cast<int>(first) % cells.cols;
        auto free = [&](int r, int c) {
            const auto i = static_cast<std::size_t>(r * cells.cols + c);
            return cells.marked[i] && !held[i];
        };
        for (int width = 1; col + width <= cells.cols && free(row, col + width - 1); ++width) {
            int height = 0;
            for (;;) {
                const int r = row + height;
                bool whole = r < cells.rows;
                for (int c = col; whole && c < col + width; ++c)
                    whole = free(r, c);
                if (!whole)
                    break;
                ++height;
                for (int c = col; c < col + width; ++c)
                    held[static_cast<std::size_t>(r * cells.cols + c)] = true;
                from(count + 1);
            }
            for (int r = row; r < row + height; ++r)
                for (int c = col; c < col + width; ++c)
                    held[static_cast<std::size_t>(r * cells.cols + c)] = false;
        }
    }
};

int fewestBySearch(const Cells& cells)
{
    Search search{cells, std::vector<bool>(cells.marked.size(), false),
                  static_cast<int>(cells.marked.size()) + 1};
    search.from(0);
    return search.best;
}

// The rectangles hold every marked cell once and no other, in reading order
// of their top left cells.
::testing::AssertionResult holdsExactly(const Cells& cells, const std::vector<CellRect>& rects)
{
    std::vector<int> times(cells.marked.size(), 0);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const CellRect& rect = rects[i];
        if (rect.rows < 1 || rect.cols < 1 || rect.row < 0 || rect.col < 0 ||
            rect.row + rect.rows > cells.rows || rect.col + rect.cols > cells.cols)
            return ::testing::AssertionFailure() << "rectangle " << i << " lies outside the grid";
        if (i > 0 &&
            (rects[i - 1].row > rect.row || (rects[i - 1].row == rect.row && rects[i - 1].col > rect.col)))
            return ::testing::AssertionFailure() << "rectangle " << i << " out of order";
        for (int r = rect.row; r < rect.row + rect.rows; ++r)
            for (int c = rect.col; c < rect.col + rect.cols; ++c)
                ++times[static_cast<std::size_t>(r * cells.cols + c)];
    }
    for (std::size_t i = 0; i < times.size(); ++i)
        if (times[i] != (cells.marked[i] ? 1 : 0))
            return ::testing::AssertionFailure()
                   << "cell " << i / static_cast<std::size_t>(cells.cols) << ","
                   << i % static_cast<std::size_t>(cells.cols) << " is held " << times[i] << " times";
    return ::testing::AssertionSuccess();
}

void expectFewest(const Cells& cells)
{
    const std::vector<CellRect> rects = Console::fewestRectangles(cells.rows, cells.cols, cells.marked);
    ASSERT_TRUE(holdsExactly(cells, rects)) << drawn(cells);
    ASSERT_EQ(static_cast<int>(rects.size()), fewestBySearch(cells)) << drawn(cells);
}

TEST(CellCover, EverySetOfCellsOfSmallGridsTakesTheFewestRectangles)
{
    for (const auto& [rows, cols] : {std::pair{4, 4}, std::pair{3, 5}})
        for (std::uint32_t bits = 0; bits < (1u << (rows * cols)); ++bits)
            ASSERT_NO_FATAL_FAILURE(expectFewest(fromBits(rows, cols, bits)));
}

TEST(CellCover, RandomSetsOfCellsTakeTheFewestRectangles)
{
    std::mt19937 random(20270105);
    for (int density : {30, 50, 70, 85})
        for (int i = 0; i < 60; ++i) {
            Cells cells{6, 6, {}};
            for (int c = 0; c < 36; ++c)
                cells.marked.push_back(static_cast<int>(random() % 100) < density);
            ASSERT_NO_FATAL_FAILURE(expectFewest(cells));
        }
}

// Shapes a screen's changes make, each with its fewest rectangles: rows of
// text that share a span stack; rows of different lengths do not, but a
// longer row between two shorter ones still lets their common part stack,
// which stacking equal spans alone would miss; a frame around a hole.
TEST(CellCover, ShapesOfScreenChanges)
{
    struct Shape {
        const char* name;
        std::vector<std::string> rows;
        std::vector<CellRect> rects;
    };
    const Shape shapes[] = {
        {"nothing", {"....", "...."}, {}},
        {"one run", {".###."}, {{0, 1, 1, 3}}},
        {"a column of marks", {".#..", ".#..", ".#..", "...."}, {{0, 1, 3, 1}}},
        {"equal spans stack", {"##.##", "##.##"}, {{0, 0, 2, 2}, {0, 3, 2, 2}}},
        {"a longer row between", {"##..", "###.", "##.."}, {{0, 0, 3, 2}, {1, 2, 1, 1}}},
        {"a frame", {"###", "#.#", "###"}, {{0, 0, 1, 3}, {1, 0, 1, 1}, {1, 2, 1, 1}, {2, 0, 1, 3}}},
        {"a whole grid", {"###", "###"}, {{0, 0, 2, 3}}},
    };
    for (const Shape& shape : shapes) {
        const Cells cells = fromRows(shape.rows);
        EXPECT_EQ(Console::fewestRectangles(cells.rows, cells.cols, cells.marked), shape.rects) << shape.name;
    }
}

}   // namespace
