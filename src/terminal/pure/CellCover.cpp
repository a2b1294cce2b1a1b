#include "terminal/pure/CellCover.h"

#include <algorithm>
#include <cstddef>
#include <deque>

namespace Console {

namespace {

// The marked cells and the cuts made so far. A grid point (x, y) is the
// corner where column x and row y begin: x from 0 to cols, y from 0 to rows.
// A horizontal edge runs along line y from x to x + 1, a vertical one along
// line x from y to y + 1.
struct Cover {
    int rows = 0;
    int cols = 0;
    const std::vector<bool>& marked;
    std::vector<bool> cutAcross;   // horizontal edges, (cols) a line, lines 0 to rows
    std::vector<bool> cutDown;     // vertical edges, (cols + 1) a row, rows 0 to rows - 1
};

bool held(const Cover& cover, int row, int col)
{
    return row >= 0 && row < cover.rows && col >= 0 && col < cover.cols &&
           cover.marked[static_cast<std::size_t>(row * cover.cols + col)];
}

// An edge inside the union: the cells on both its sides are held.
bool insideAcross(const Cover& cover, int y, int x)
{
    return held(cover, y - 1, x) && held(cover, y, x);
}

bool insideDown(const Cover& cover, int x, int y)
{
    return held(cover, y, x - 1) && held(cover, y, x);
}

std::vector<bool>::reference cutAcross(Cover& cover, int y, int x)
{
    return cover.cutAcross[static_cast<std::size_t>(y * cover.cols + x)];
}

std::vector<bool>::reference cutDown(Cover& cover, int x, int y)
{
    return cover.cutDown[static_cast<std::size_t>(y * (cover.cols + 1) + x)];
}

// A corner where the union turns inward: three of the four cells around
// the point are held. Its two edges into the union continue its two sides.
bool turnsInward(const Cover& cover, int x, int y)
{
    const int around =
        held(cover, y - 1, x - 1) + held(cover, y - 1, x) + held(cover, y, x - 1) + held(cover, y, x);
    return around == 3;
}

// A cut along a line that joins two inward corners: along line `line`,
// from point `from` to point `to` on it.
struct Chord {
    int line = 0;
    int from = 0;
    int to = 0;
};

// The chords of one direction: from each inward corner along its edge into
// the union, as far as the union goes; a chord where it ends at another
// inward corner. (Inside the union no inward corner lies on the way: the
// edges on both sides of it would make all four cells held.)
std::vector<Chord> chords(const Cover& cover, bool across)
{
    std::vector<Chord> found;
    for (int y = 0; y <= cover.rows; ++y) {
        for (int x = 0; x <= cover.cols; ++x) {
            if (!turnsInward(cover, x, y))
                continue;
            int end = across ? x : y;
            while (across ? insideAcross(cover, y, end) : insideDown(cover, x, end))
                ++end;
            if (end != (across ? x : y) && (across ? turnsInward(cover, end, y) : turnsInward(cover, x, end)))
                found.push_back({across ? y : x, across ? x : y, end});
        }
    }
    return found;
}

// A horizontal and a vertical chord touch: they cross or share an end.
bool touch(const Chord& across, const Chord& down)
{
    return down.line >= across.from && down.line <= across.to && across.line >= down.from &&
           across.line <= down.to;
}

// Kuhn's augmenting path from horizontal chord `h`.
bool augment(const std::vector<std::vector<int>>& edges, int h, std::vector<int>& matchOfDown,
             std::vector<bool>& seen)
{
    for (int v : edges[static_cast<std::size_t>(h)]) {
        if (seen[static_cast<std::size_t>(v)])
            continue;
        seen[static_cast<std::size_t>(v)] = true;
        int& other = matchOfDown[static_cast<std::size_t>(v)];
        if (other < 0 || augment(edges, other, matchOfDown, seen)) {
            other = h;
            return true;
        }
    }
    return false;
}

// The largest set of chords no two of which touch: the complement of the
// smallest vertex cover, which the largest matching gives (König): the
// horizontal chords reached by alternating paths from unmatched ones, and
// the vertical chords not reached.
struct ChosenChords {
    std::vector<bool> across;
    std::vector<bool> down;
};
ChosenChords untouchingChords(const std::vector<Chord>& across, const std::vector<Chord>& down)
{
    std::vector<std::vector<int>> edges(across.size());
    for (std::size_t h = 0; h < across.size(); ++h)
        for (std::size_t v = 0; v < down.size(); ++v)
            if (touch(across[h], down[v]))
                edges[h].push_back(static_cast<int>(v));
    std::vector<int> matchOfDown(down.size(), -1);
    std::vector<bool> matched(across.size(), false);
    for (std::size_t h = 0; h < across.size(); ++h) {
        std::vector<bool> seen(down.size(), false);
        matched[h] = augment(edges, static_cast<int>(h), matchOfDown, seen);
    }
    // augment() may rematch an earlier chord, never unmatch it.
    ChosenChords reached{std::vector<bool>(across.size(), false), std::vector<bool>(down.size(), false)};
    std::deque<int> next;
    for (std::size_t h = 0; h < across.size(); ++h)
        if (!matched[h]) {
            reached.across[h] = true;
            next.push_back(static_cast<int>(h));
        }
    for (; !next.empty(); next.pop_front())
        for (int v : edges[static_cast<std::size_t>(next.front())]) {
            if (reached.down[static_cast<std::size_t>(v)])
                continue;
            reached.down[static_cast<std::size_t>(v)] = true;
            const int h = matchOfDown[static_cast<std::size_t>(v)];
            if (h >= 0 && !reached.across[static_cast<std::size_t>(h)]) {
                reached.across[static_cast<std::size_t>(h)] = true;
                next.push_back(h);
            }
        }
    reached.down.flip();
    return reached;
}

void cutChord(Cover& cover, const Chord& chord, bool across)
{
    for (int at = chord.from; at < chord.to; ++at)
        (across ? cutAcross(cover, chord.line, at) : cutDown(cover, chord.line, at)) = true;
}

// Some cut meets the point, along any of its four edges.
bool cutMeets(Cover& cover, int x, int y)
{
    return (x > 0 && cutAcross(cover, y, x - 1)) || (x < cover.cols && cutAcross(cover, y, x)) ||
           (y > 0 && cutDown(cover, x, y - 1)) || (y < cover.rows && cutDown(cover, x, y));
}

// Every inward corner that no cut meets yet gets one, along its horizontal
// edge into the union, up to the union's side, a cut already along the
// line, or a vertical cut it meets, where it ends.
void cutCorners(Cover& cover)
{
    for (int y = 0; y <= cover.rows; ++y) {
        for (int x = 0; x <= cover.cols; ++x) {
            if (!turnsInward(cover, x, y) || cutMeets(cover, x, y))
                continue;
            const int step = insideAcross(cover, y, x) ? 1 : -1;
            for (int at = x;;) {
                const int edge = step > 0 ? at : at - 1;
                if (!insideAcross(cover, y, edge) || cutAcross(cover, y, edge))
                    break;
                cutAcross(cover, y, edge) = true;
                at += step;
                if ((y > 0 && cutDown(cover, at, y - 1)) || (y < cover.rows && cutDown(cover, at, y)))
                    break;
            }
        }
    }
}

// The pieces the cuts leave, each a rectangle: found from its top left cell,
// as wide as no cut stops it and as tall as its first column goes on uncut.
// Every held cell is in one, whatever the cuts: a fault in them could cost
// more rectangles or cells written twice, never a cell left out.
std::vector<CellRect> pieces(Cover& cover)
{
    std::vector<CellRect> found;
    std::vector<bool> taken(cover.marked.size(), false);
    for (int row = 0; row < cover.rows; ++row) {
        for (int col = 0; col < cover.cols; ++col) {
            const auto at = static_cast<std::size_t>(row * cover.cols + col);
            if (!cover.marked[at] || taken[at])
                continue;
            CellRect piece{row, col, 1, 1};
            while (col + piece.cols < cover.cols && held(cover, row, col + piece.cols) &&
                   !cutDown(cover, col + piece.cols, row))
                ++piece.cols;
            while (row + piece.rows < cover.rows && held(cover, row + piece.rows, col) &&
                   !cutAcross(cover, row + piece.rows, col))
                ++piece.rows;
            for (int r = row; r < row + piece.rows; ++r)
                for (int c = col; c < col + piece.cols; ++c)
                    taken[static_cast<std::size_t>(r * cover.cols + c)] = true;
            found.push_back(piece);
        }
    }
    return found;
}

}   // namespace

std::vector<CellRect> fewestRectangles(int rows, int cols, const std::vector<bool>& marked)
{
    if (rows <= 0 || cols <= 0 ||
        marked.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return {};
    Cover cover{rows, cols, marked, std::vector<bool>(static_cast<std::size_t>((rows + 1) * cols), false),
                std::vector<bool>(static_cast<std::size_t>(rows * (cols + 1)), false)};
    const std::vector<Chord> across = chords(cover, true);
    const std::vector<Chord> down = chords(cover, false);
    const ChosenChords chosen = untouchingChords(across, down);
    for (std::size_t h = 0; h < across.size(); ++h)
        if (chosen.across[h])
            cutChord(cover, across[h], true);
    for (std::size_t v = 0; v < down.size(); ++v)
        if (chosen.down[v])
            cutChord(cover, down[v], false);
    cutCorners(cover);
    return pieces(cover);
}

}   // namespace Console
