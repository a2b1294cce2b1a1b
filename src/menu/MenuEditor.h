// The editing phase: the menu screen and its keys, from the first drawing
// to Esc or S.
#pragma once

#include <string_view>

#include "archive/MenuTarget.h"
#include "console/Console.h"
#include "menu/OptionTable.h"

constexpr std::string_view resultSaved = "Changes saved";
constexpr std::string_view resultNotSaved = "Changes not saved";

// What one key asks of the editor.
enum class MenuAction {
    None,     // nothing changed: no redraw
    Redraw,   // the selection or the cursor changed
    Save,     // write the patch and leave
    Leave,    // leave without writing
};

// Applies one key to the selection, in the menu's order of tests: Up, Down,
// Enter, Esc, then S, D, N and C in either case. Any other key is ignored.
MenuAction applyMenuKey(MenuSelection& selection, const Console::Key& key);

// Runs the editing phase on the archive validation found; returns the
// result line. A failed save is a fatal stop and does not return.
std::string_view runMenuEditor(Console::Terminal& term, const MenuTarget& target);
