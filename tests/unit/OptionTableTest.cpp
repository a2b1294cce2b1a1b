// The option table and the selection rules, checked against the option
// names and costs written out here by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string_view>
#include <vector>

#include "core/OptionTable.h"

#include "SelectionChecks.h"

namespace {

struct Row {
    std::string_view name;
    int cost;
};

// The table as the game's script holds it, option 1 first, "Done" last.
const Row rows[doneOption] = {
    {"Demo", 8},     {"Spell Book", 14},  {"Information", 15}, {"Enemy Caster", 16}, {"Time", 8},
    {"Key", 7},      {"Staff", 9},        {"Call Guards", 15}, {"Blow up!", 12},     {"Kill me", 11},
    {"EndGame", 11}, {"Jump ahead.", 15}, {"Create", 10},      {"Destroy", 11},      {"Give", 8},
    {"Take", 8},     {"Contents", 12},    {"Done", 8},
};

int handCost(int option)
{
    return rows[option - 1].cost;
}

TEST(OptionTable, NamesAndCosts)
{
    for (int i = 1; i <= doneOption; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(optionTable.names[static_cast<std::size_t>(i - 1)], rows[i - 1].name);
        EXPECT_EQ(cost(i), rows[i - 1].cost);
    }
    int defaultSet = 0;
    int newSet = 0;
    for (int i = 1; i <= 12; ++i)
        defaultSet += cost(i);
    for (int i = 13; i <= 17; ++i)
        newSet += cost(i);
    EXPECT_EQ(defaultSet, optionBudget);
    EXPECT_EQ(newSet, 49);
    EXPECT_EQ(defaultSet + newSet, 190);
}

// Checks the record against the hand-written costs: the counters follow
// from the chosen options, the budget is never overdrawn, and an option is
// toggleable exactly when it is chosen or fits.
void expectInvariants(const MenuSelection& s)
{
    int room = optionBudget;
    int chosen = 0;
    for (int i = 1; i <= optionCount; ++i) {
        if (isSelected(s, i)) {
            room -= handCost(i);
            ++chosen;
        }
    }
    EXPECT_GE(room, 0);
    EXPECT_EQ(s.bytesFree, room);
    EXPECT_EQ(s.stringCount, chosen + 1);
    EXPECT_TRUE(isConsistent(s));
    for (int i = 1; i <= optionCount; ++i)
        EXPECT_EQ(isToggleable(s, i), isSelected(s, i) || handCost(i) <= s.bytesFree) << "option " << i;
}

std::set<int> chosenOptions(const MenuSelection& s)
{
    std::set<int> out;
    for (int i = 1; i <= optionCount; ++i)
        if (isSelected(s, i))
            out.insert(i);
    return out;
}

std::set<int> range(int first, int last)
{
    std::set<int> out;
    for (int i = first; i <= last; ++i)
        out.insert(i);
    return out;
}

TEST(MenuSelection, StartUp)
{
    const MenuSelection s = initDefault();
    EXPECT_EQ(chosenOptions(s), range(1, 12));
    EXPECT_EQ(s.bytesFree, 0);
    EXPECT_EQ(s.stringCount, 13);
    EXPECT_EQ(s.cursor, 1);
    for (int i = 1; i <= optionCount; ++i)
        EXPECT_EQ(isToggleable(s, i), i <= 12) << "option " << i;
    expectInvariants(s);
}

enum class Op { Toggle, Default, New, Clear };

struct Step {
    Op op;
    int option;      // for Toggle
    int bytesFree;   // expected after the step
    int stringCount;
    std::set<int> notToggleable;   // expected not toggleable after the step
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

constexpr int none = 0;

TEST(MenuSelection, OperationSequences)
{
    const std::set<int> newSet = range(13, 17);
    const Sequence sequences[] = {
        {"typical run: clear Demo, choose Give",
         {{Op::Toggle, 1, 8, 12, {13, 14, 17}},   // Give and Take now fit
          {Op::Toggle, 15, 0, 13, {1, 13, 14, 16, 17}}}},
        {"room of 7 after Key: Give still does not fit",
         {{Op::Toggle, 6, 7, 12, newSet},
          {Op::Toggle, 15, 7, 12, newSet},   // not toggleable: nothing changes
          {Op::Toggle, 6, 0, 13, newSet}}},
        {"a toggle on an option that does not fit changes nothing",
         {{Op::Toggle, 13, 0, 13, newSet}, {Op::Toggle, 17, 0, 13, newSet}}},
        {"options outside 1 to 17 are ignored",
         {{Op::Toggle, 0, 0, 13, newSet}, {Op::Toggle, 18, 0, 13, newSet}, {Op::Toggle, -1, 0, 13, newSet}}},
        {"new set, then options 1 to 4",
         {{Op::New, none, 92, 6, {}},
          {Op::Toggle, 1, 84, 7, {}},
          {Op::Toggle, 2, 70, 8, {}},
          {Op::Toggle, 3, 55, 9, {}},
          {Op::Toggle, 4, 39, 10, {}}}},
        {"clear makes everything fit", {{Op::Toggle, 1, 8, 12, {13, 14, 17}}, {Op::Clear, none, 141, 1, {}}}},
        {"default preset after a mixed selection",
         {{Op::Toggle, 1, 8, 12, {13, 14, 17}},
          {Op::Toggle, 16, 0, 13, {1, 13, 14, 15, 17}},
          {Op::Default, none, 0, 13, newSet}}},
        {"choosing and clearing the same option restores the counters",
         {{Op::Clear, none, 141, 1, {}},
          {Op::Toggle, 17, 129, 2, {}},
          {Op::Toggle, 17, 141, 1, {}},
          {Op::New, none, 92, 6, {}},
          {Op::Toggle, 4, 76, 7, {}},
          {Op::Toggle, 4, 92, 6, {}}}},
        // The 13 cheapest options cost 129; the cheapest one left costs 14.
        {"at most 13 options fit",
         {{Op::Clear, none, 141, 1, {}},
          {Op::Toggle, 6, 134, 2, {}},
          {Op::Toggle, 1, 126, 3, {}},
          {Op::Toggle, 5, 118, 4, {}},
          {Op::Toggle, 15, 110, 5, {}},
          {Op::Toggle, 16, 102, 6, {}},
          {Op::Toggle, 7, 93, 7, {}},
          {Op::Toggle, 13, 83, 8, {}},
          {Op::Toggle, 10, 72, 9, {}},
          {Op::Toggle, 11, 61, 10, {}},
          {Op::Toggle, 14, 50, 11, {}},
          {Op::Toggle, 9, 38, 12, {}},
          {Op::Toggle, 17, 26, 13, {}},
          {Op::Toggle, 2, 12, 14, {3, 4, 8, 12}},
          {Op::Toggle, 3, 12, 14, {3, 4, 8, 12}}}},
        {"cost equal to the room fits and leaves 0",
         {{Op::Toggle, 6, 7, 12, newSet},
          {Op::Toggle, 1, 15, 11, {}},
          {Op::Toggle, 15, 7, 12, {1, 13, 14, 16, 17}},
          {Op::Toggle, 6, 0, 13, {1, 13, 14, 16, 17}}}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        MenuSelection s = initDefault();
        int number = 0;
        for (const auto& step : sequence.steps) {
            SCOPED_TRACE(++number);
            switch (step.op) {
            case Op::Toggle: toggle(s, step.option); break;
            case Op::Default: presetDefault(s); break;
            case Op::New: presetNew(s); break;
            case Op::Clear: presetClear(s); break;
            }
            EXPECT_EQ(s.bytesFree, step.bytesFree);
            EXPECT_EQ(s.stringCount, step.stringCount);
            std::set<int> blocked;
            for (int i = 1; i <= optionCount; ++i)
                if (!isToggleable(s, i))
                    blocked.insert(i);
            EXPECT_EQ(blocked, step.notToggleable);
            expectInvariants(s);
        }
    }
}

TEST(MenuSelection, PresetsChooseTheirSets)
{
    struct Case {
        const char* name;
        void (*preset)(MenuSelection&);
        std::set<int> chosen;
        int bytesFree;
        int stringCount;
    };
    const Case cases[] = {
        {"default", presetDefault, range(1, 12), 0, 13},
        {"new", presetNew, range(13, 17), 92, 6},
        {"clear", presetClear, {}, 141, 1},
    };
    // From each starting point, including one the preset does not start
    // from itself, the preset gives the same record; the cursor stays.
    for (const auto& c : cases) {
        for (void (*start)(MenuSelection&) : {presetDefault, presetNew, presetClear}) {
            SCOPED_TRACE(c.name);
            MenuSelection s = initDefault();
            start(s);
            s.cursor = 9;
            c.preset(s);
            EXPECT_EQ(chosenOptions(s), c.chosen);
            EXPECT_EQ(s.bytesFree, c.bytesFree);
            EXPECT_EQ(s.stringCount, c.stringCount);
            EXPECT_EQ(s.cursor, 9);
            expectInvariants(s);
        }
    }
}

// Whatever was drawn last, a toggle must not overdraw the budget: after a
// preset that filled it, an option that no longer fits stays off.
TEST(MenuSelection, ToggleCannotOverdrawTheBudgetAfterAPreset)
{
    MenuSelection s = initDefault();
    presetClear(s);   // everything toggleable
    presetDefault(s);
    toggle(s, 13);
    EXPECT_FALSE(isSelected(s, 13));
    EXPECT_EQ(s.bytesFree, 0);
    EXPECT_EQ(s.stringCount, 13);
    EXPECT_TRUE(isConsistent(s));
}

}   // namespace
