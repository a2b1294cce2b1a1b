#include "terminal/pure/ConsoleOutputRuns.h"

#include <array>
#include <cstddef>
#include <string_view>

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

std::vector<ConsoleRun> consoleOutputRuns(const ScreenGrid& shown, const ScreenGrid& drawn, GlyphSet glyphs,
                                          bool monochrome)
{
    const bool known = shown.rows == drawn.rows && shown.cols == drawn.cols;
    std::vector<ConsoleRun> runs;
    for (int row = 1; row <= drawn.rows; ++row) {
        bool inRun = false;   // the previous cell went into the last run
        for (int col = 1; col <= drawn.cols; ++col) {
            const Cell& cell = cellAt(drawn, row, col);
            if (known && showsAs(cellAt(shown, row, col), cell, monochrome)) {
                inRun = false;
                continue;
            }
            if (!inRun)
                runs.push_back({row - 1, col - 1, {}});
            inRun = true;
            runs.back().cells.push_back(consoleCell(cell, glyphs, monochrome));
        }
    }
    return runs;
}

}   // namespace Console
