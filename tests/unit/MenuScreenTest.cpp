// The menu screen drawn into the console's grid, compared with the screen
// map written out by hand, and the menu's keys over the selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuStartRows.h"
#include "console/Console.h"
#include "menu/MenuEditor.h"
#include "menu/MenuScreen.h"

namespace {

// A console whose output is not a terminal: drawing fills the grid only.
Console::Terminal offScreenConsole()
{
    return Console::Terminal{};
}

// Rows and columns count from 1 here, as on the console. Blanks at the end of a row do not show in
// the result: the byte at column 54 can be a space while the row's text stops at column 53.
std::string row(const Console::Terminal& term, int r)
{
    return Console::rowBytes(term.drawn, r);
}

std::uint8_t colourAt(const Console::Terminal& term, int r, int c)
{
    return Console::cellAt(term.drawn, r, c).colour;
}

// One byte per glyph, as in code page 437 and not UTF-8. Byte index n of a row is therefore column
// n + 1, which the substr calls below depend on.
const std::string arrow = "\x1A";
const std::string square = "\xFE";

}   // namespace

TEST(MenuScreen, StartUpScreenMatchesTheScreenMap)
{
    Console::Terminal term = offScreenConsole();
    MenuSelection selection = initDefault();
    drawFixed(term);
    drawOptions(term, selection);

    const std::vector<std::string> expected = menuStartRows(arrow, square);
    // Asserted before the loop, which indexes the vector up to element 24.
    ASSERT_EQ(expected.size(), 25u);
    for (int r = 1; r <= 25; ++r)
        EXPECT_EQ(row(term, r), expected[static_cast<std::size_t>(r - 1)]) << "row " << r;

    EXPECT_EQ(colourAt(term, 1, 1), Colour::Yellow);
    EXPECT_EQ(colourAt(term, 2, 27), Colour::Red);
    EXPECT_EQ(colourAt(term, 3, 1), Colour::Cyan);
    EXPECT_EQ(colourAt(term, 4, 1), Colour::Cyan);
    EXPECT_EQ(colourAt(term, 6, 40), Colour::LightGrey);
    EXPECT_EQ(colourAt(term, 6, 52), Colour::LightGrey);
    EXPECT_EQ(colourAt(term, 16, 40), Colour::LightGrey);
    EXPECT_EQ(colourAt(term, 18, 40), Colour::Yellow);
    EXPECT_EQ(colourAt(term, 19, 64), Colour::Yellow);
    // Option i stands on row i + 5, so the 17 options fill rows 6 to 22.
    for (int r = 6; r <= 22; ++r) {
        EXPECT_EQ(colourAt(term, r, 1), Colour::Red) << "cursor column, row " << r;
        // Options 1 to 12 are chosen and leave 0 bytes free, so the other five cannot be added and
        // take the dark colour 8 instead of 7.
        const std::uint8_t text = r <= 17 ? 7 : 8;   // options 13 to 17 do not fit
        for (int c = 2; c <= 27; ++c)
            EXPECT_EQ(colourAt(term, r, c), text) << "row " << r << " col " << c;
    }
    EXPECT_EQ(term.colour, Colour::LightGrey) << "the list leaves light grey set";
}

// Clearing frees the whole budget of 141 bytes, and the new preset then leaves 92. The shorter
// figure is drawn over the longer one with no full repaint between them, so it has to bring its
// own blanks.
TEST(MenuScreen, FigureBlanksEraseALongerValue)
{
    Console::Terminal term = offScreenConsole();
    MenuSelection selection = initDefault();
    drawFixed(term);
    drawOptions(term, selection);
    presetClear(selection);
    drawOptions(term, selection);
    EXPECT_EQ(row(term, 6).substr(51), "141");
    // With 141 bytes free each of the 17 options fits, so rows 18 to 22 lose the dark colour they
    // had at start-up.
    for (int r = 6; r <= 22; ++r)
        EXPECT_EQ(colourAt(term, r, 2), Colour::LightGrey) << "row " << r << " is light grey after clearing";
    presetNew(selection);
    drawOptions(term, selection);
    EXPECT_EQ(row(term, 6).substr(51), "92");
    // The last digit of 141 stood in column 54. The row text alone would not tell a written space
    // from a cell left out, so the byte itself is checked.
    EXPECT_EQ(Console::cellAt(term.drawn, 6, 54).byte, ' ');
}

TEST(MenuScreen, ScreenFitsFrom80By23Up)
{
    Console::Terminal term = offScreenConsole();
    term.rows = 25;
    term.cols = 80;
    EXPECT_TRUE(Console::screenFits(term, menuRows, menuCols));
    term.cols = 79;
    EXPECT_FALSE(Console::screenFits(term, menuRows, menuCols));
    // The width goes back to 80 before the height drops, so the next refusal can come from the
    // rows alone.
    term.cols = 80;
    term.rows = 22;
    EXPECT_FALSE(Console::screenFits(term, menuRows, menuCols));
}

TEST(MenuScreen, TooSmallRequestIsCutToTheWidth)
{
    // The request is 32 characters long. Width 32 shows it whole, 31 is the first to lose a
    // character, and 0 must give an empty string.
    const std::string request = "Make the window at least 80 x 23";
    struct {
        int cols;
        std::string shown;
    } const cases[] = {{80, request},      {32, request}, {31, request.substr(0, 31)},
                       {10, "Make the w"}, {1, "M"},      {0, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Console::tooSmallLine(c.cols), c.shown) << c.cols << " columns";
}

// The request replaces the whole menu, on one row even where it is cut.
TEST(MenuScreen, TooSmallScreenShowsOnlyTheRequest)
{
    // Both widths are below the 80 the menu needs. 70 still holds the whole request, while 10 cuts
    // it to "Make the w".
    for (int cols : {70, 10}) {
        Console::Terminal term = offScreenConsole();
        MenuSelection selection = initDefault();
        // The full menu is drawn first, so that anything left of it in rows 2 to 20 would show up
        // in the check below.
        drawFixed(term);
        drawOptions(term, selection);
        term.rows = 20;
        term.cols = cols;
        Console::showTooSmall(term);
        ASSERT_EQ(term.drawn.rows, 20);
        ASSERT_EQ(term.drawn.cols, cols);
        EXPECT_EQ(row(term, 1), Console::tooSmallLine(cols));
        for (int r = 2; r <= 20; ++r)
            EXPECT_EQ(row(term, r), "") << "row " << r << " at " << cols << " columns";
    }
}

// A terminal reporting any size costs no more than 80 x 25: the menu is
// drawn into a grid of that size at the top left.
TEST(MenuScreen, HugeTerminalGetsAGridOfTheScreenSize)
{
    // Sizes far over the limit in both directions, slightly over in both, and over in one
    // direction with the other exactly at 25 or 80. Each direction must be capped by itself.
    struct {
        int rows;
        int cols;
    } const sizes[] = {{65535, 65535}, {10000, 10000}, {30, 100}, {25, 65535}, {65535, 80}};
    for (const auto& size : sizes) {
        Console::Terminal term = offScreenConsole();
        term.rows = size.rows;
        term.cols = size.cols;
        MenuSelection selection = initDefault();
        drawFixed(term);
        drawOptions(term, selection);
        EXPECT_EQ(term.drawn.rows, 25) << size.rows << " x " << size.cols;
        EXPECT_EQ(term.drawn.cols, 80) << size.rows << " x " << size.cols;
        // Row 22 holds option 17, the last one. Finding it whole shows that the capped grid still
        // has room for the entire list.
        EXPECT_EQ(row(term, 22), " ( ) Contents      12 bytes") << size.rows << " x " << size.cols;
    }
}

namespace {

const Console::Key up = Console::Keys::up;
const Console::Key down = Console::Keys::down;
const Console::Key enter = Console::Keys::enter;
const Console::Key esc = Console::Keys::esc;
const Console::Key f1 = Console::extendedKey(Console::Scan::F1);

// A sequence of keys applied to the default selection, and the state expected after the last one.
// Only the final action is compared. stringCount is one more than the number of options chosen,
// because the closing record counts too: 12 options give 13, none gives 1.
struct KeyCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<Console::Key> keys;
    MenuAction lastAction;
    int cursor;
    int bytesFree;
    int stringCount;
    std::vector<int> selected;
};

// The cast keeps a char above 0x7F from turning negative on its way into the key.
constexpr Console::Key letter(char c)
{
    return Console::byteKey(static_cast<std::uint8_t>(c));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Failures then show the name instead of a dump of the struct.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class MenuKeys : public testing::TestWithParam<KeyCase> {};

}   // namespace

TEST_P(MenuKeys, ApplyInOrder)
{
    const KeyCase& c = GetParam();
    MenuSelection selection = initDefault();
    MenuAction action = MenuAction::None;
    for (const Console::Key& key : c.keys) {
        action = applyMenuKey(selection, key);
        // Checked after each key rather than once at the end, so a key that breaks the totals is
        // caught even if a later one would restore them.
        ASSERT_TRUE(isConsistent(selection));
    }
    EXPECT_EQ(action, c.lastAction);
    EXPECT_EQ(selection.cursor, c.cursor);
    EXPECT_EQ(selection.bytesFree, c.bytesFree);
    EXPECT_EQ(selection.stringCount, c.stringCount);
    std::vector<int> selected;
    for (int i = 1; i <= optionCount; ++i)
        if (isSelected(selection, i))
            selected.push_back(i);
    EXPECT_EQ(selected, c.selected);
}

const std::vector<int> defaultSet = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// In typical_run the first Enter drops option 1 and frees 8 bytes, 14 steps down reach option 15,
// and its 8 bytes bring the total back to 0 free and 13 strings. Enter on option 17 yields None
// because nothing is free. The ignored keys include an extended key whose scan byte equals the
// letter S: it must not save, so the two kinds of key may not be compared by byte value alone.
INSTANTIATE_TEST_SUITE_P(
    Menu, MenuKeys,
    testing::Values(
        KeyCase{"typical_run",
                {enter, down, down, down, down, down, down, down, down, down, down, down, down, down, down,
                 enter},
                MenuAction::Redraw,
                15,
                0,
                13,
                {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15}},
        KeyCase{"up_wraps_to_17", {up}, MenuAction::Redraw, 17, 0, 13, defaultSet},
        KeyCase{"down_wraps_to_1", {up, down}, MenuAction::Redraw, 1, 0, 13, defaultSet},
        KeyCase{"enter_on_dark_row_changes_nothing", {up, enter}, MenuAction::None, 17, 0, 13, defaultSet},
        KeyCase{"ignored_keys",
                {f1, letter('X'), Console::Keys::ctrlC, letter('H'), letter('P'), Console::extendedKey(0x00),
                 Console::extendedKey('S')},
                MenuAction::None,
                1,
                0,
                13,
                defaultSet},
        KeyCase{"clear", {letter('c')}, MenuAction::Redraw, 1, 141, 1, {}},
        KeyCase{"new", {letter('N')}, MenuAction::Redraw, 1, 92, 6, {13, 14, 15, 16, 17}},
        KeyCase{"default_again_still_redraws", {letter('d')}, MenuAction::Redraw, 1, 0, 13, defaultSet},
        KeyCase{"save_lower_case", {letter('s')}, MenuAction::Save, 1, 0, 13, defaultSet},
        KeyCase{"save_upper_case", {letter('c'), letter('S')}, MenuAction::Save, 1, 141, 1, {}},
        KeyCase{"escape_leaves",
                {enter, esc},
                MenuAction::Leave,
                1,
                8,
                12,
                {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
    [](const testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// The first Esc ends the editing: the keys queued after it (the next shell
// command typed on, in the same read) are left unread, none of them acts.
// As bytes from a terminal, and as whole keys from a console that reports
// key records.
TEST(MenuEditor, FirstEscLeavesWithTheKeysAfterItUnread)
{
    // The hex escape ends at 1b because l is no hex digit. A letter from a to f in its place would
    // be swallowed into the escape.
    const std::string typed = "C\x1bls\r";
    Console::Terminal fromBytes = offScreenConsole();
    fromBytes.inputEnded = true;   // nothing more to read: only what is queued
    fromBytes.pending.assign(typed.begin(), typed.end());
    Console::Terminal fromKeys = offScreenConsole();
    fromKeys.inputEnded = true;
    // The same five keys as in the byte string, already decoded, so both input paths can be held
    // to one result.
    fromKeys.keysRead = {letter('C'), esc, letter('l'), letter('s'), enter};

    for (Console::Terminal* term : {&fromBytes, &fromKeys}) {
        const MenuDecision decision = runMenuEditor(*term);
        EXPECT_EQ(decision.outcome, MenuDecision::Outcome::Leave);
        // Leave does not roll the selection back: the decision carries the state as it stood when
        // Esc came.
        EXPECT_EQ(decision.selection.bytesFree, 141) << "the C before the Esc was applied";
    }
    // Exactly the three keys after Esc remain, in order. The editor may not take them even though
    // they arrived in the same queue.
    EXPECT_EQ(std::string(fromBytes.pending.begin(), fromBytes.pending.end()), "ls\r");
    EXPECT_EQ(std::vector<Console::Key>(fromKeys.keysRead.begin(), fromKeys.keysRead.end()),
              (std::vector<Console::Key>{letter('l'), letter('s'), enter}));
}

// The keys the typed-on guard lets arm it are those the menu ignores.
TEST(MenuEditor, MenuKeysAreTheKeysTheMenuActsOn)
{
    for (int extended = 0; extended < 2; ++extended)
        for (int code = 0; code < 256; ++code) {
            const Console::Key key{static_cast<std::uint8_t>(code), extended == 1};
            // Option 1 is chosen at the start, so Enter toggles it.
            MenuSelection selection = initDefault();
            selection.cursor = 1;
            EXPECT_EQ(isMenuKey(key), applyMenuKey(selection, key) != MenuAction::None)
                << (extended ? "extended " : "byte ") << code;
        }
}

namespace {

// One key as the console hands it over from a terminal's bytes, and
// whether the guard must drop it.
struct GuardStep {
    Console::Key key;
    Console::KeyArrival arrival;
    bool dropped;
};

struct GuardCase {
    const char* name;
    std::vector<GuardStep> steps;
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

const Console::Key f4 = Console::extendedKey(Console::Scan::F1 + 3);
const Console::Key ctrlLeft = Console::extendedKey(Console::Scan::CtrlLeft);

// A key that came as a sequence, or typed, soon after the one before it or not.
GuardStep sequence(Console::Key key, bool soon, bool dropped = false)
{
    return {key, {true, false, soon}, dropped};
}
GuardStep typedKey(char c, bool soon, bool dropped)
{
    return {letter(c), {false, false, soon}, dropped};
}

class TypedOnGuardSteps : public testing::TestWithParam<GuardCase> {};

}   // namespace

TEST_P(TypedOnGuardSteps, DropOnlyTextTypedOnAfterAKeyTheMenuIgnores)
{
    TypedOnGuard guard;
    int step = 0;
    for (const GuardStep& s : GetParam().steps) {
        const Console::Input input{Console::InputEvent::KeyPressed, s.key, s.arrival};
        EXPECT_EQ(dropTypedOn(guard, input), s.dropped) << "step " << step;
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Menu, TypedOnGuardSteps,
    testing::Values(
        // Esc then "OSs": F4, then s typed on.
        GuardCase{"F4ThenSTypedOn", {sequence(f4, false), typedKey('s', true, true)}},
        // Esc then "Odds": Ctrl-Left, then d and s, each soon after the one before.
        GuardCase{"CtrlLeftThenDAndS",
                  {sequence(ctrlLeft, false), typedKey('d', true, true), typedKey('s', true, true)}},
        GuardCase{"SAfterAPauseActs", {sequence(f4, false), typedKey('s', false, false)}},
        GuardCase{"APauseEndsTheGuard",
                  {sequence(f4, false), typedKey('d', true, true), typedKey('s', false, false),
                   typedKey('c', true, false)}},
        GuardCase{"EscPasses", {sequence(f4, false), {esc, {false, false, true}, false}}},
        // Holding F1 repeats it; the keys typed after it are guarded as after one.
        GuardCase{"HeldF1",
                  {sequence(f1, false), sequence(f1, true), sequence(f1, true), typedKey('s', true, true)}},
        // A real key brings its own Esc: Down passes, and disarms.
        GuardCase{"DownAfterF4", {sequence(f4, false), sequence(down, true), typedKey('s', true, false)}},
        GuardCase{"DownThenS", {sequence(down, false), sequence(down, true), typedKey('s', true, false)}},
        // A mouse report dropped just before the key arms the guard.
        GuardCase{"AfterAMouseReport", {{letter('s'), {false, true, true}, true}}},
        GuardCase{"LongAfterAMouseReport", {{letter('s'), {false, true, false}, false}}},
        // Keys from a pipe carry no facts: none is dropped.
        GuardCase{"FromAPipe", {{f4, {}, false}, {letter('s'), {}, false}, {letter('d'), {}, false}}}),
    [](const testing::TestParamInfo<GuardCase>& param) { return std::string(param.param.name); });
