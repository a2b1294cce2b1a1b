/*
 * Paints the editing screen piece by piece at fixed rows and columns, keeping nothing between
 * calls but what the terminal itself holds. The editor calls drawFixed first, because its clear
 * wipes everything, then drawNotice and drawOptions on top. After a key that changes something
 * only drawOptions runs again, and after a refused save only drawNotice. Both overwrite in place,
 * so their text is padded with blanks wherever a shorter value could leave old characters behind.
 */
#include "menu/MenuScreen.h"

#include <algorithm>
#include <string>

using Colour::Cyan;
using Colour::DarkGrey;
using Colour::LightGrey;
using Colour::Red;
using Colour::Yellow;

static_assert(menuRows == Console::smallestRows && menuCols == Console::smallestCols,
              "the request to enlarge the terminal names the menu's size");

namespace {

constexpr FaultSite screenSizeSite{FaultSegment::menu, 0x0010};
constexpr int firstOptionRow = 6;
constexpr int panelCol = 40;
constexpr int figureCol = 52;
constexpr char cursorMark = '\x1A';     // the right arrow of code page 437
constexpr char selectedMark = '\xFE';   // the small square

struct PanelLine {
    int row;
    std::uint8_t colour;
    std::string_view text;
};

// The label in row 6 fills columns 40 to 50, which leaves one blank before the figure that
// drawOptions writes at figureCol.
constexpr PanelLine panel[] = {
    {6, LightGrey, "Bytes free:"},
    {8, LightGrey, "Up/Down to move cursor"},
    {9, LightGrey, "Enter to select/unselect"},
    {11, LightGrey, "C to clear all options"},
    {12, LightGrey, "D for default options"},
    {13, LightGrey, "N for new options"},
    {15, LightGrey, "Esc to quit without saving"},
    {16, LightGrey, "S to save and quit"},
    {18, Yellow, "It would be a good idea to backup the"},
    {19, Yellow, "file USECODE\\EUSECODE.FLX"},
};

// The name filled with blanks (or cut) to 12 characters.
std::string paddedName(std::string_view name)
{
    std::string padded(name.substr(0, 12));
    padded.resize(12, ' ');
    return padded;
}

// Pads on the left, so 5 in width 2 gives " 5"; a value wider than the width is returned whole.
// The comparison comes first because the unsigned subtraction would wrap round.
std::string rightAligned(int value, std::size_t width)
{
    std::string digits = std::to_string(value);
    return std::string(width > digits.size() ? width - digits.size() : 0, ' ') + digits;
}

}   // namespace

void drawFixed(Console::Terminal& term)
{
    // Checked before the clear, so a screen too small is left as it was.
    Console::requireScreen(term, menuRows, menuCols, screenSizeSite);
    Console::clear(term);
    Console::setColour(term, Yellow);
    Console::printLine(term, titleLine);
    Console::setColour(term, Red);
    Console::printLine(term, "===========================");
    Console::setColour(term, Cyan);
    Console::printLine(term, versionLine);
    Console::printLine(term, creditLine);
    for (const PanelLine& line : panel) {
        Console::locate(term, line.row, panelCol);
        Console::setColour(term, line.colour);
        Console::printLine(term, line.text);
    }
}

void drawNotice(Console::Terminal& term, std::string_view notice, std::size_t covering)
{
    const auto width = static_cast<std::size_t>(menuCols);
    std::string text(notice.substr(0, width));
    // A 30-character refusal over a 50-character notice gets 20 blanks; the limit to the row's
    // width keeps the padding from running past column 80.
    if (text.size() < covering)
        text.resize(std::min(covering, width), ' ');
    if (text.empty())
        return;
    Console::locate(term, noticeRow, 1);
    Console::setColour(term, Yellow);
    // No line end: on a window of 23 rows it would scroll the menu up.
    Console::print(term, text);
    Console::setColour(term, LightGrey);
}

void drawOptions(Console::Terminal& term, const MenuSelection& selection)
{
    // Options count from 1, as the cursor does, while the name table counts from 0. Option 1 is on
    // row 6 and option 17 on row 22, just above the notice row.
    for (int i = 1; i <= optionCount; ++i) {
        Console::locate(term, firstOptionRow + i - 1, 1);
        Console::setColour(term, Red);
        // The blank erases the mark from the row the cursor has left.
        Console::print(term, std::string(1, selection.cursor == i ? cursorMark : ' '));

        const bool canToggle = isToggleable(selection, i);
        Console::setColour(term, canToggle ? LightGrey : DarkGrey);
        Console::print(term, "(");
        Console::print(term, std::string(1, isSelected(selection, i) ? selectedMark : ' '));
        Console::print(term, ") ");
        Console::print(term, paddedName(optionTable.names[static_cast<std::size_t>(i - 1)]));
        Console::print(term, "  ");
        Console::print(term, rightAligned(cost(i), 2));
        Console::printLine(term, " bytes");
    }
    Console::setColour(term, LightGrey);
    Console::locate(term, firstOptionRow, figureCol);
    std::string figure = std::to_string(selection.bytesFree);
    figure.resize(3, ' ');   // blanks erase the digits of a longer earlier figure
    Console::printLine(term, figure);
}
