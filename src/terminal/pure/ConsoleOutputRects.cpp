#include "terminal/pure/ConsoleOutputRects.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "terminal/pure/CellCover.h"
#include "terminal/pure/Cp437.h"
#include "terminal/pure/Palette.h"

namespace Console {

char16_t glyphUtf16(std::uint8_t byte)
{
    return static_cast<char16_t>(glyphCodePoint(byte));
}

char16_t consoleGlyph(std::uint8_t byte, GlyphSet glyphs)
{
    return glyphs == GlyphSet::Ascii ? static_cast<char16_t>(glyphAscii(byte)) : glyphUtf16(byte);
}

std::uint16_t consoleAttribute(std::uint8_t colour, bool monochrome)
{
    if (monochrome) {
        constexpr std::uint16_t reverse = Colour::LightGrey << 4;   // black on light grey
        return shownColour(colour, true) == Colour::DarkGrey ? reverse : Colour::LightGrey;
    }
    // Bits 4-7 would colour the background, which is always black.
    return static_cast<std::uint16_t>(colour & 0x0Fu);
}

ConsoleCell consoleCell(const Cell& cell, GlyphSet glyphs, bool monochrome)
{
    return {consoleGlyph(cell.byte, glyphs), consoleAttribute(cell.colour, monochrome)};
}

namespace {

// The console shows `before` as it should show `cell`. Without colour a
// blank's colour counts: a reverse blank is seen.
bool showsAs(const Cell& before, const Cell& cell, bool monochrome)
{
    if (!monochrome)
        return looksSame(before, cell);
    return before.byte == cell.byte &&
           consoleAttribute(before.colour, true) == consoleAttribute(cell.colour, true);
}

}   // namespace

std::vector<ConsoleRect> consoleOutputRects(const ScreenGrid& shown, const ScreenGrid& drawn, GlyphSet glyphs,
                                            bool monochrome)
{
    const bool known = shown.rows == drawn.rows && shown.cols == drawn.cols;
    std::vector<bool> changed(drawn.cells.size(), !known);
    for (std::size_t i = 0; known && i < changed.size(); ++i)
        changed[i] = !showsAs(shown.cells[i], drawn.cells[i], monochrome);
    std::vector<ConsoleRect> rects;
    for (const CellRect& area : fewestRectangles(drawn.rows, drawn.cols, changed)) {
        ConsoleRect& rect = rects.emplace_back(ConsoleRect{area.row, area.col, area.rows, area.cols, {}});
        rect.cells.reserve(static_cast<std::size_t>(area.rows * area.cols));
        for (int row = area.row + 1; row <= area.row + area.rows; ++row)
            for (int col = area.col + 1; col <= area.col + area.cols; ++col)
                rect.cells.push_back(consoleCell(cellAt(drawn, row, col), glyphs, monochrome));
    }
    return rects;
}

}   // namespace Console
