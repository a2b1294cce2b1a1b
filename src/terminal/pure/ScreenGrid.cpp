#include "terminal/pure/ScreenGrid.h"

#include <array>
#include <cstdint>

#include "terminal/pure/Cp437.h"
#include "terminal/pure/VtSequences.h"

namespace Console {

ScreenGrid makeGrid(int rows, int cols, std::uint8_t colour)
{
    ScreenGrid grid;
    grid.rows = rows;
    grid.cols = cols;
    grid.cells.assign(static_cast<std::size_t>(rows * cols), Cell{' ', colour});
    return grid;
}
std::size_t cellIndex(const ScreenGrid& grid, int row, int col)
{
    return static_cast<std::size_t>((row - 1) * grid.cols + (col - 1));
}

Cell& cellAt(ScreenGrid& grid, int row, int col)
{
    return grid.cells[cellIndex(grid, row, col)];
}

const Cell& cellAt(const ScreenGrid& grid, int row, int col)
{
    return grid.cells[cellIndex(grid, row, col)];
}

std::string rowBytes(const ScreenGrid& grid, int row)
{
    std::string bytes;
    for (int c = 1; c <= grid.cols; ++c)
        bytes += static_cast<char>(cellAt(grid, row, c).byte);
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    return bytes;
}
bool isBlankByte(std::uint8_t byte)
{
    return byte == ' ' || byte == 0x00 || byte == 0xFF;
}

bool looksSame(const Cell& a, const Cell& b)
{
    if (isBlankByte(a.byte) && isBlankByte(b.byte))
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

}   // namespace Console
