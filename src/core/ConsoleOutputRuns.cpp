#include "core/ConsoleOutputRuns.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "core/Cp437.h"
#include "core/Palette.h"

namespace Console {

namespace {

// The code point of a glyph from its UTF-8 form, so the console and the
// terminal draw from one table. Glyphs are one to three bytes.
char16_t decodeGlyph(std::string_view utf8)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<std::uint8_t>(utf8[i]));
    };
    if (utf8.size() == 1)
        return static_cast<char16_t>(byte(0));
    if (utf8.size() == 2)
        return static_cast<char16_t>(((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu));
    return static_cast<char16_t>(((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu));
}

}   // namespace

char16_t glyphUtf16(std::uint8_t byte)
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> glyphs{};
        for (std::size_t b = 0; b < glyphs.size(); ++b)
            glyphs[b] = decodeGlyph(glyphUtf8(static_cast<std::uint8_t>(b)));
        return glyphs;
    }();
    return table[byte];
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
    const char16_t glyph =
        glyphs == GlyphSet::Ascii ? static_cast<char16_t>(glyphAscii(cell.byte)) : glyphUtf16(cell.byte);
    return {glyph, consoleAttribute(cell.colour, monochrome)};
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
