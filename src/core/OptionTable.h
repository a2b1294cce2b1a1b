// The cheat-menu options and the rules by which the selection may change.
// Pure data and arithmetic: no screen, key or file is touched here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Options are numbered from 1. Options 1 to 17 can be chosen; name 18,
// "Done", closes every option block and is never shown.
constexpr int optionCount = 17;
constexpr int doneOption = 18;
constexpr int optionBudget = 141;   // room for option records in the script

struct OptionTable {
    std::array<std::string_view, doneOption> names;   // names[i - 1] is option i
};

// The one table, exact bytes as the game's script holds them.
extern const OptionTable optionTable;

// The room option i takes in the script: its name's length plus 4.
int cost(int option);

struct MenuSelection {
    std::array<bool, optionCount> selected{};   // selected[i - 1]: option i chosen
    std::int16_t bytesFree = optionBudget;      // 141 minus the costs of the chosen options
    std::int16_t stringCount = 1;               // chosen options plus "Done"
    std::int16_t cursor = 1;                    // the option the cursor is on, 1 to 17
};

bool isSelected(const MenuSelection& selection, int option);

// The start-up state: options 1 to 12 chosen, cursor on option 1.
MenuSelection initDefault();

// True when Enter may change option i now: it is chosen, or it fits. The
// list shows it in light grey then, in dark grey otherwise.
bool isToggleable(const MenuSelection& selection, int option);

// Chooses or clears option i. Does nothing unless isToggleable holds, so
// the budget can never be overdrawn.
void toggle(MenuSelection& selection, int option);

void presetDefault(MenuSelection& selection);   // key D: options 1 to 12
void presetNew(MenuSelection& selection);       // key N: options 13 to 17
void presetClear(MenuSelection& selection);     // key C: nothing chosen
