#include "core/OptionTable.h"

// clang-format off
const OptionTable optionTable{{
    "Demo", "Spell Book", "Information", "Enemy Caster", "Time", "Key",
    "Staff", "Call Guards", "Blow up!", "Kill me", "EndGame", "Jump ahead.",
    "Create", "Destroy", "Give", "Take", "Contents",
    "Done",
}};
// clang-format on

int cost(int option)
{
    return static_cast<int>(optionTable.names[static_cast<std::size_t>(option - 1)].size()) + 4;
}

static std::size_t slot(int option)
{
    return static_cast<std::size_t>(option - 1);
}

bool isSelected(const MenuSelection& selection, int option)
{
    return selection.selected[slot(option)];
}

// Sets the chosen options to first..last and derives the two counters from
// them, so a preset can never disagree with its own selection.
static void choose(MenuSelection& selection, int first, int last)
{
    int room = optionBudget;
    int chosen = 0;
    for (int i = 1; i <= optionCount; ++i) {
        bool on = i >= first && i <= last;
        selection.selected[slot(i)] = on;
        if (on) {
            room -= cost(i);
            ++chosen;
        }
    }
    selection.bytesFree = static_cast<std::int16_t>(room);
    selection.stringCount = static_cast<std::int16_t>(chosen + 1);
}

MenuSelection initDefault()
{
    MenuSelection selection;
    choose(selection, 1, 12);
    selection.cursor = 1;
    return selection;
}

bool isToggleable(const MenuSelection& selection, int option)
{
    return isSelected(selection, option) || cost(option) <= selection.bytesFree;
}

void toggle(MenuSelection& selection, int option)
{
    if (option < 1 || option > optionCount || !isToggleable(selection, option))
        return;
    bool& on = selection.selected[slot(option)];
    int sign = on ? 1 : -1;
    on = !on;
    selection.bytesFree = static_cast<std::int16_t>(selection.bytesFree + sign * cost(option));
    selection.stringCount = static_cast<std::int16_t>(selection.stringCount - sign);
}

void presetDefault(MenuSelection& selection)
{
    choose(selection, 1, 12);
}
void presetNew(MenuSelection& selection)
{
    choose(selection, 13, 17);
}
void presetClear(MenuSelection& selection)
{
    choose(selection, 0, -1);
}
