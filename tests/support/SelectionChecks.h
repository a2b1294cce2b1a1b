// What every selection the rules leave must hold, for the tests that walk
// them: the figures agree with the chosen options, the budget is not
// overdrawn, and the cursor is on an option. Header only.
#pragma once

#include "core/OptionTable.h"

inline bool isConsistent(const MenuSelection& selection)
{
    int room = optionBudget;
    int chosen = 0;
    for (int i = 1; i <= optionCount; ++i) {
        if (isSelected(selection, i)) {
            room -= cost(i);
            ++chosen;
        }
    }
    return room >= 0 && selection.bytesFree == room && selection.stringCount == chosen + 1 &&
           selection.cursor >= 1 && selection.cursor <= optionCount;
}
