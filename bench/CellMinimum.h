// The fewest rectangles that hold exactly a set of cells, as the benchmark
// finds them itself: nothing of the program's cover is used, so that the
// calls the Windows console is given can be held against a minimum found
// apart from them. Two ways, each a check on the other:
//
// By search (CellCoverSearch): the first cell in reading order that no
// rectangle holds yet must be the top left corner of its rectangle (the
// cells above it and to its left are held already, or not in the set), so
// every rectangle from it that holds only cells of the set not yet held is
// tried, widest and tallest first. A branch stops once it cannot beat the
// best found: it needs at least one rectangle for each cell left whose
// cells above and to the left are not left too (each is some rectangle's
// top left corner). The search ends when the best meets that bound at the
// start, or after a budget of steps; `exact` says which. No rectangle spans
// two pieces of the set that touch only at corners or not at all, so each
// piece (cells joined side by side) is searched alone, and their fewest add
// up.
//
// By count (fewestByCount), the count of rectilinear polygons: every point
// of the grid where the set turns inward (three of its four cells held)
// needs a cut from it, and one cut along a line of the grid can join two
// such points; the fewest rectangles are the number of such points, less
// the most joining cuts no two of which touch, plus the set's pieces less
// its holes (its Euler characteristic: cells, less side-by-side pairs,
// plus 2 x 2 blocks). The joining cuts that touch form a bipartite graph,
// horizontal against vertical, whose largest set of cuts no two touching
// has as many as the cuts less its largest matching.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

struct CellMinimum {
    int rectangles = 0;
    int bound = 0;   // no fewer can hold the cells
    bool exact = false;
};

class CellCoverSearch {
public:
    CellCoverSearch(int rows, int cols, const std::vector<bool>& cells)
        : rows_(rows), cols_(cols), left_(cells)
    {}

    CellMinimum run(long budget = 2'000'000)
    {
        steps_ = budget;
        bound_ = cornersLeft();
        best_ = static_cast<int>(std::count(left_.begin(), left_.end(), true));
        search(0);
        return {best_, bound_, steps_ > 0 || best_ == bound_};
    }

private:
    int rows_;
    int cols_;
    std::vector<bool> left_;   // in the set and not yet held
    int best_ = 0;
    int bound_ = 0;
    long steps_ = 0;

    bool isLeft(int r, int c) const
    {
        return r >= 0 && c >= 0 && r < rows_ && c < cols_ && left_[static_cast<std::size_t>(r * cols_ + c)];
    }

    int cornersLeft(std::size_t from = 0) const
    {
        int corners = 0;
        for (std::size_t i = from; i < left_.size(); ++i) {
            const int r = static_cast<int>(i) / cols_;
            const int c = static_cast<int>(i) % cols_;
            corners += isLeft(r, c) && !isLeft(r - 1, c) && !isLeft(r, c - 1);
        }
        return corners;
    }

    void hold(int row, int col, int height, int width, bool held)
    {
        for (int r = row; r < row + height; ++r)
            for (int c = col; c < col + width; ++c)
                left_[static_cast<std::size_t>(r * cols_ + c)] = !held;
    }

    void search(int count)
    {
        if (--steps_ <= 0 || best_ == bound_)
            return;
        std::size_t first = 0;
        while (first < left_.size() && !left_[first])
            ++first;
        if (first == left_.size()) {
            best_ = std::min(best_, count);
            return;
        }
        if (count + cornersLeft(first) >= best_)
            return;
        const int row = static_cast<int>(first) / cols_;
        const int col = static_cast<int>(first) % cols_;
        int widest = 0;
        while (isLeft(row, col + widest))
            ++widest;
        for (int width = widest; width >= 1; --width) {
            int tallest = 0;
            for (bool whole = true; whole; tallest += whole) {
                for (int c = col; whole && c < col + width; ++c)
                    whole = isLeft(row + tallest, c);
            }
            for (int height = tallest; height >= 1; --height) {
                hold(row, col, height, width, true);
                search(count + 1);
                hold(row, col, height, width, false);
            }
        }
    }
};

// The fewest rectangles for the cells of a grid by search, piece by piece.
inline CellMinimum fewestBySearch(int rows, int cols, const std::vector<bool>& cells)
{
    CellMinimum total{0, 0, true};
    std::vector<bool> seen(cells.size(), false);
    for (std::size_t start = 0; start < cells.size(); ++start) {
        if (!cells[start] || seen[start])
            continue;
        // The piece, by a walk over side neighbours, and its bounding box.
        std::vector<std::size_t> piece{start};
        seen[start] = true;
        int top = rows, left = cols, bottom = 0, right = 0;
        for (std::size_t next = 0; next < piece.size(); ++next) {
            const int r = static_cast<int>(piece[next]) / cols;
            const int c = static_cast<int>(piece[next]) % cols;
            top = std::min(top, r), bottom = std::max(bottom, r);
            left = std::min(left, c), right = std::max(right, c);
            const int around[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (const auto& [nr, nc] : around) {
                const auto i = static_cast<std::size_t>(nr * cols + nc);
                if (nr >= 0 && nr < rows && nc >= 0 && nc < cols && cells[i] && !seen[i]) {
                    seen[i] = true;
                    piece.push_back(i);
                }
            }
        }
        const int height = bottom - top + 1, width = right - left + 1;
        std::vector<bool> box(static_cast<std::size_t>(height * width), false);
        for (std::size_t i : piece)
            box[static_cast<std::size_t>((static_cast<int>(i) / cols - top) * width +
                                         static_cast<int>(i) % cols - left)] = true;
        const CellMinimum part = CellCoverSearch(height, width, box).run();
        total.rectangles += part.rectangles;
        total.bound += part.bound;
        total.exact = total.exact && part.exact;
    }
    return total;
}

// A cut along a grid line between two points where the set turns inward:
// along line `line` from point `from` to point `to` on it.
struct JoiningCut {
    int line;
    int from;
    int to;
};

inline int fewestByCount(int rows, int cols, const std::vector<bool>& cells)
{
    auto at = [&](int r, int c) {
        return r >= 0 && c >= 0 && r < rows && c < cols && cells[static_cast<std::size_t>(r * cols + c)];
    };
    // Point (x, y) has the cells (y - 1, x - 1), (y - 1, x), (y, x - 1), (y, x) around it.
    auto inward = [&](int x, int y) {
        return at(y - 1, x - 1) + at(y - 1, x) + at(y, x - 1) + at(y, x) == 3;
    };
    int corners = 0;
    int euler = 0;
    std::vector<JoiningCut> across, down;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= cols; ++x) {
            if (at(y, x))
                euler += 1 - at(y, x + 1) - at(y + 1, x) + (at(y, x + 1) && at(y + 1, x) && at(y + 1, x + 1));
            if (!inward(x, y))
                continue;
            ++corners;
            // Along the line rightwards and downwards, while the cells on both sides are held.
            int x2 = x;
            while (at(y - 1, x2) && at(y, x2))
                ++x2;
            if (x2 > x && inward(x2, y))
                across.push_back({y, x, x2});
            int y2 = y;
            while (at(y2, x - 1) && at(y2, x))
                ++y2;
            if (y2 > y && inward(x, y2))
                down.push_back({x, y, y2});
        }
    // The largest matching of touching cuts, by augmenting paths.
    std::vector<int> partner(down.size(), -1);
    std::vector<char> tried;
    std::function<bool(std::size_t)> augment = [&](std::size_t h) {
        for (std::size_t v = 0; v < down.size(); ++v) {
            const bool touch = down[v].line >= across[h].from && down[v].line <= across[h].to &&
                               across[h].line >= down[v].from && across[h].line <= down[v].to;
            if (!touch || tried[v])
                continue;
            tried[v] = 1;
            if (partner[v] < 0 || augment(static_cast<std::size_t>(partner[v]))) {
                partner[v] = static_cast<int>(h);
                return true;
            }
        }
        return false;
    };
    int matched = 0;
    for (std::size_t h = 0; h < across.size(); ++h) {
        tried.assign(down.size(), 0);
        matched += augment(h);
    }
    const int apart = static_cast<int>(across.size() + down.size()) - matched;
    return corners - apart + euler;
}

}   // namespace bench
