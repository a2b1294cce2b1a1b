// The fewest rectangles that hold exactly a set of cells: what a console
// that writes cells a rectangle a call needs to write a frame's changed
// cells in the fewest calls, no cell written that did not change. Pure: no
// I/O.
//
// The cells' union is cut along lines of the grid. Every corner where the
// union turns inward (three of the four cells around a grid point held)
// needs a cut from it; a cut that joins two such corners serves both. So
// the fewest rectangles are the corners' count, less the most cuts that
// join two corners without touching each other, plus the union's pieces
// less its holes. The most such cuts are found as the largest set of
// horizontal and vertical joining cuts no two of which touch: a bipartite
// graph, whose largest independent set follows from its largest matching.
#pragma once

#include <vector>

namespace Console {

// A rectangle of cells: its top row and left column, counted from 0, and
// its height and width.
struct CellRect {
    int row = 0;
    int col = 0;
    int rows = 1;
    int cols = 1;
    bool operator==(const CellRect&) const = default;
};

// The fewest rectangles, none overlapping another, whose cells are exactly
// those marked in a grid of `rows` x `cols` (`marked` row by row, one flag
// a cell), ordered by their top left cell, row by row. None when no cell
// is marked.
std::vector<CellRect> fewestRectangles(int rows, int cols, const std::vector<bool>& marked);

}   // namespace Console
