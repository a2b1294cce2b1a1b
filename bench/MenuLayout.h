// The menu screen as the benchmarks know it: where every text stands and in
// which colour, for a given selection. The driver compares the terminal's
// screen with it after every key; the curses peer draws from it. Texts of
// the title block and the option model come from the program itself, so a
// change there reaches both.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/OptionTable.h"
#include "menu/MenuScreen.h"

namespace bench {

constexpr int screenRows = 25;
constexpr int screenCols = 80;

// Colour numbers of the 16-colour text palette.
constexpr std::uint8_t cyan = 3, red = 4, lightGrey = 7, darkGrey = 8, yellow = 14;

// The palette orders its low bits blue-green-red; ANSI and xterm order them
// red-green-blue. Bit 3 (bright) is the same in both.
constexpr int ansiIndex(std::uint8_t colour)
{
    constexpr int swap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return swap[colour & 7] | (colour & 8);
}

// One piece of text at a place: code page 437 bytes in one colour.
struct Piece {
    int row;
    int col;
    std::uint8_t colour;
    std::string text;
};

constexpr int firstOptionRow = 6;
constexpr int panelCol = 40;
constexpr int figureRow = 6;
constexpr int figureCol = 52;
constexpr char cursorMark = '\x1A';     // code page 437 right arrow
constexpr char selectedMark = '\xFE';   // code page 437 small square

// The title block, the help panel and the backup note.
inline std::vector<Piece> fixedPieces()
{
    return {
        {1, 1, yellow, std::string(titleLine)},
        {2, 1, red, std::string(27, '=')},
        {3, 1, cyan, std::string(versionLine)},
        {4, 1, cyan, std::string(creditLine)},
        {6, panelCol, lightGrey, "Bytes free:"},
        {8, panelCol, lightGrey, "Up/Down to move cursor"},
        {9, panelCol, lightGrey, "Enter to select/unselect"},
        {11, panelCol, lightGrey, "C to clear all options"},
        {12, panelCol, lightGrey, "D for default options"},
        {13, panelCol, lightGrey, "N for new options"},
        {15, panelCol, lightGrey, "Esc to quit without saving"},
        {16, panelCol, lightGrey, "S to save and quit"},
        {18, panelCol, yellow, "It would be a good idea to backup the"},
        {19, panelCol, yellow, "file USECODE\\EUSECODE.FLX"},
    };
}

// Option i's row: the cursor mark in red in column 1, then the rest in
// light grey, or dark grey when Enter cannot change the option now.
inline std::array<Piece, 2> optionPieces(const MenuSelection& selection, int i)
{
    const int row = firstOptionRow + i - 1;
    std::string mark(1, selection.cursor == i ? cursorMark : ' ');
    std::string name(optionTable.names[static_cast<std::size_t>(i - 1)].substr(0, 12));
    name.resize(12, ' ');
    std::string rest = "( ) ";
    rest[1] = isSelected(selection, i) ? selectedMark : ' ';
    rest += name;
    rest += "  ";
    if (cost(i) < 10)
        rest += ' ';
    rest += std::to_string(cost(i));
    rest += " bytes";
    const std::uint8_t colour = isToggleable(selection, i) ? lightGrey : darkGrey;
    return {Piece{row, 1, red, mark}, Piece{row, 2, colour, rest}};
}

// The bytes-free figure, filled with blanks to 3 characters.
inline Piece figurePiece(const MenuSelection& selection)
{
    std::string figure = std::to_string(selection.bytesFree);
    figure.resize(3, ' ');
    return {figureRow, figureCol, lightGrey, figure};
}

// The glyph a code page 437 byte of the menu shows as, in UTF-8. The menu
// uses only printable ASCII and these two.
inline std::string glyphUtf8(char byte)
{
    if (byte == cursorMark)
        return "\u2192";
    if (byte == selectedMark)
        return "\u25A0";
    return std::string(1, byte);
}

inline char32_t glyphCodePoint(char byte)
{
    if (byte == cursorMark)
        return U'\u2192';
    if (byte == selectedMark)
        return U'\u25A0';
    return static_cast<unsigned char>(byte);
}

// The keys of the menu, as the model sees them.
enum class MenuKey { Up, Down, Enter, Clear, Default, New };

// What the menu does with a key, on the model alone.
inline void applyKey(MenuSelection& selection, MenuKey key)
{
    switch (key) {
    case MenuKey::Up:
        selection.cursor =
            static_cast<std::int16_t>(selection.cursor == 1 ? optionCount : selection.cursor - 1);
        break;
    case MenuKey::Down:
        selection.cursor =
            static_cast<std::int16_t>(selection.cursor == optionCount ? 1 : selection.cursor + 1);
        break;
    case MenuKey::Enter: toggle(selection, selection.cursor); break;
    case MenuKey::Clear: presetClear(selection); break;
    case MenuKey::Default: presetDefault(selection); break;
    case MenuKey::New: presetNew(selection); break;
    }
}

}   // namespace bench
