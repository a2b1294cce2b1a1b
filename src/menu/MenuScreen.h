// The editing screen: the title block and help panel, drawn once, and the
// option list with the bytes-free figure, drawn after every change.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/OptionTable.h"
#include "terminal/Console.h"

// The title block, shown on the menu screen and on the closing screen.
constexpr std::string_view titleLine = "Korvid";
constexpr std::string_view versionLine = "v1.01 - 30th of November, 1996";
constexpr std::string_view creditLine = "Cheat menu option editor";

// The rows and columns the menu screen needs.
constexpr int menuRows = 23;
constexpr int menuCols = 80;

// Clears the screen and draws the title block, the help panel and the
// backup note. Expects a screen the menu fits on, as the editor checks
// before every drawing; on a smaller one, the fatal stop with error 5.
void drawFixed(Console::Terminal& term);

// The row of the notice line, which the rest of the screen leaves empty.
constexpr int noticeRow = 23;

// Writes the notice on its row in yellow, cut to the row's width, and
// blanks after it up to `covering` columns, which erase a longer notice
// drawn there before; nothing for an empty one with nothing to cover.
// Leaves light grey set.
void drawNotice(Console::Terminal& term, std::string_view notice, std::size_t covering = 0);

// Draws the 17 option rows and the bytes-free figure: the options Enter
// may change in light grey, the others in dark grey. Leaves light grey set.
void drawOptions(Console::Terminal& term, const MenuSelection& selection);
