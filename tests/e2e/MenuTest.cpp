// Korvid's menu editor, run in an 80 x 25 terminal on an archive of the
// expected release: the menu screen, the keys, saving and leaving, and the
// stops that can end the editing.
#include "KorvidRun.h"
#include "KorvidScreens.h"
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "SyntheticArchive.h"

using namespace e2e;
using namespace std::string_literals;

namespace {

constexpr const char* arrow = "\u2192";
constexpr const char* square = "\u25A0";

const std::int32_t scriptOffset = scriptOffsetOf({});
const std::size_t blockAt = static_cast<std::size_t>(scriptOffset) + 274;
const std::size_t countAt = static_cast<std::size_t>(scriptOffset) + 425;

// Options shown in dark grey at start-up: the unselected ones, none of
// which fits in 0 bytes free.
const std::set<int> startDark = {13, 14, 15, 16, 17};

// The row's characters, one UTF-8 sequence each.
std::vector<std::string> glyphsOf(const std::string& row)
{
    std::vector<std::string> glyphs;
    for (std::size_t i = 0; i < row.size();) {
        std::size_t length = 1;
        while (i + length < row.size() && (static_cast<unsigned char>(row[i + length]) & 0xC0) == 0x80)
            ++length;
        glyphs.push_back(row.substr(i, length));
        i += length;
    }
    return glyphs;
}

// The screen with `text` written over the row from the column on, as
// rowText() would read it back.
std::vector<std::string> put(std::vector<std::string> screen, int row, int col, const std::string& text)
{
    std::vector<std::string> glyphs = glyphsOf(screen[static_cast<std::size_t>(row - 1)]);
    std::vector<std::string> written = glyphsOf(text);
    const std::size_t needed = static_cast<std::size_t>(col - 1) + written.size();
    if (glyphs.size() < needed)
        glyphs.resize(needed, " ");
    for (std::size_t i = 0; i < written.size(); ++i)
        glyphs[static_cast<std::size_t>(col - 1) + i] = written[i];
    std::string joined;
    for (const std::string& g : glyphs)
        joined += g;
    joined.erase(joined.find_last_not_of(' ') + 1);
    screen[static_cast<std::size_t>(row - 1)] = joined;
    return screen;
}

// The screen with the cursor mark moved to option `option`.
std::vector<std::string> cursorOn(std::vector<std::string> screen, int option)
{
    for (int row = 6; row <= 22; ++row)
        screen = put(screen, row, 1, row == option + 5 ? arrow : " ");
    return screen;
}

std::vector<std::string> marked(std::vector<std::string> screen, int option, bool selected)
{
    return put(std::move(screen), option + 5, 3, selected ? square : " ");
}

// The bytes-free figure, as its three cells show it.
std::vector<std::string> figure(std::vector<std::string> screen, const std::string& digits)
{
    std::string cells = digits;
    cells.resize(3, ' ');
    return put(std::move(screen), 6, 52, cells);
}

// The colour every printed cell of the menu must have, by region; 0 where
// nothing may be printed.
int menuColour(int row, int col, const std::set<int>& darkOptions)
{
    if (row == 1)
        return yellow;
    if (row == 2)
        return red;
    if (row == 3 || row == 4)
        return cyan;
    const bool optionRow = row >= 6 && row <= 22;
    if (optionRow && col == 1)
        return red;
    if (optionRow && col <= 27)
        return darkOptions.count(row - 5) ? darkGrey : lightGrey;
    if ((row == 18 || row == 19) && col >= 40)
        return yellow;
    if (row >= 6 && row <= 16 && col >= 40)
        return lightGrey;
    return 0;
}

// Every printed cell shows in its region's colour on black, not blinking.
// One failure lists the cells that do not.
void expectMenuColours(const TerminalRun& run, const std::set<int>& darkOptions)
{
    std::ostringstream wrong;
    int count = 0;
    for (int row = 1; row <= run.rows; ++row) {
        for (int col = 1; col <= run.cols; ++col) {
            const Cell cell = cellAt(run, row, col);
            if (cell.codePoint == U' ')
                continue;
            const int wanted = menuColour(row, col, darkOptions);
            if (wanted != 0 && cell.fg == wanted && cell.bg == black && !cell.blink)
                continue;
            if (++count <= 10) {
                wrong << "  row " << row << " col " << col << ": wanted colour " << wanted << ", got ";
                PrintTo(cell, &wrong);
                wrong << "\n";
            }
        }
    }
    EXPECT_EQ(count, 0) << "cells in the wrong colour (colour 0: nothing belongs there):\n"
                        << wrong.str() << screenDump(run);
}

::testing::AssertionResult waitForScreen(TerminalRun& run, const std::vector<std::string>& screen,
                                         std::string_view what)
{
    return waitUntil(
        run, [&](const TerminalRun& r) { return screenLines(r) == screen; }, what);
}

::testing::AssertionResult waitForStartScreen(TerminalRun& run)
{
    return waitForScreen(run, menuStartScreen, "the start-up menu");
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The archive as a save leaves it: the block over [+274, +423), the count at
// +425, every other byte as before.
std::vector<std::uint8_t> savedArchive(std::vector<std::uint8_t> before,
                                       const std::vector<std::uint8_t>& block, std::uint8_t count)
{
    std::copy(block.begin(), block.end(), before.begin() + static_cast<std::ptrdiff_t>(blockAt));
    before[countAt] = count;
    return before;
}

std::vector<std::uint8_t> blockIn(const std::vector<std::uint8_t>& file)
{
    if (file.size() < blockAt + 149)
        return {};
    return {file.begin() + static_cast<std::ptrdiff_t>(blockAt),
            file.begin() + static_cast<std::ptrdiff_t>(blockAt + 149)};
}

// Options 2 to 12, then Give, then Done with nothing free.
const std::vector<std::uint8_t> typicalRunBlock = bytesOf("\x0D\x0A\x00"
                                                          "Spell Book"
                                                          "\x00"
                                                          "\x0D\x0B\x00"
                                                          "Information"
                                                          "\x00"
                                                          "\x0D\x0C\x00"
                                                          "Enemy Caster"
                                                          "\x00"
                                                          "\x0D\x04\x00"
                                                          "Time"
                                                          "\x00"
                                                          "\x0D\x03\x00"
                                                          "Key"
                                                          "\x00"
                                                          "\x0D\x05\x00"
                                                          "Staff"
                                                          "\x00"
                                                          "\x0D\x0B\x00"
                                                          "Call Guards"
                                                          "\x00"
                                                          "\x0D\x08\x00"
                                                          "Blow up!"
                                                          "\x00"
                                                          "\x0D\x07\x00"
                                                          "Kill me"
                                                          "\x00"
                                                          "\x0D\x07\x00"
                                                          "EndGame"
                                                          "\x00"
                                                          "\x0D\x0B\x00"
                                                          "Jump ahead."
                                                          "\x00"
                                                          "\x0D\x04\x00"
                                                          "Give"
                                                          "\x00"
                                                          "\x0D\x04\x00"
                                                          "Done"
                                                          "\x00"s);

// Nothing selected: Done declares 4 + 141 bytes, which are zero.
const std::vector<std::uint8_t> clearedBlock = [] {
    std::vector<std::uint8_t> block = bytesOf("\x0D\x91\x00"
                                              "Done"s);
    block.resize(149, 0x00);
    return block;
}();

class Menu : public ::testing::Test {
protected:
    TempDir game;
    std::vector<std::uint8_t> original = makeMarkedMenuArchive();
    std::filesystem::path archive = writeArchive(game.path, original);

    // Esc, then the closing screen that says nothing was written, with the
    // closing note when one is given.
    void leaveUnsaved(TerminalRun& run, const std::string& note = {})
    {
        sendKeys(run, Keys::Esc);
        EXPECT_EQ(waitForExit(run), 0);
        EXPECT_EQ(screenLines(run), note.empty() ? closingScreen("Changes not saved")
                                                 : closingScreenWithNote("Changes not saved", note));
        EXPECT_EQ(readFileBytes(archive), original);
        expectTerminalRestored(run);
    }
};

}   // namespace

// --- the screen ------------------------------------------------------------------

TEST_F(Menu, StartScreenShowsTheDefaultSelection)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    expectMenuColours(*run, startDark);
    EXPECT_FALSE(cursorOf(*run).visible);
    EXPECT_FALSE(run->altScreen);
    leaveUnsaved(*run);
}

// --- saving and leaving -------------------------------------------------------------

TEST_F(Menu, TypicalRunSavesTheSelectionInPlace)
{
    ASSERT_EQ(typicalRunBlock.size(), 149u);   // the expectation itself
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));

    // Demo cleared: 8 bytes free, enough for Give and Take only.
    sendKeys(*run, Keys::Enter);
    auto screen = figure(marked(menuStartScreen, 1, false), "8");
    ASSERT_TRUE(waitForScreen(*run, screen, "Demo cleared"));
    expectMenuColours(*run, {13, 14, 17});

    for (int i = 0; i < 14; ++i)
        sendKeys(*run, Keys::Down);
    screen = cursorOn(screen, 15);
    ASSERT_TRUE(waitForScreen(*run, screen, "the cursor on Give"));

    // Give selected: nothing free, so Demo, Take and the rest go dark.
    sendKeys(*run, Keys::Enter);
    screen = figure(marked(screen, 15, true), "0");
    ASSERT_TRUE(waitForScreen(*run, screen, "Give selected"));
    expectMenuColours(*run, {1, 13, 14, 16, 17});

    sendKeys(*run, "S");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    expectTerminalRestored(*run);

    const auto after = readFileBytes(archive);
    EXPECT_EQ(blockIn(after), typicalRunBlock);
    ASSERT_EQ(after.size(), original.size());
    EXPECT_EQ(after[countAt], 13);
    EXPECT_EQ(after, savedArchive(original, typicalRunBlock, 13));
}

TEST_F(Menu, LowerCaseSSavesAsUpperCaseDoes)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    sendKeys(*run, "s");
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes saved"));
    expectTerminalRestored(*run);

    const auto after = readFileBytes(archive);
    EXPECT_EQ(blockIn(after), defaultMenuBlock());
    EXPECT_EQ(after, savedArchive(original, defaultMenuBlock(), defaultStringCount));
}

TEST_F(Menu, EscAfterTogglesWritesNothing)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    sendKeys(*run, "c");
    sendKeys(*run, Keys::Enter);   // Demo selected again
    sendKeys(*run, Keys::Down);
    sendKeys(*run, Keys::Enter);   // and Spell Book
    auto screen = figure(cursorOn(menuStartScreen, 2), "119");
    for (int option = 3; option <= 12; ++option)
        screen = marked(screen, option, false);
    ASSERT_TRUE(waitForScreen(*run, screen, "Demo and Spell Book alone selected"));
    leaveUnsaved(*run);
}

// --- presets and the cursor ---------------------------------------------------------

TEST_F(Menu, PresetsSetTheirSelectionAndFigure)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));

    sendKeys(*run, "C");
    auto cleared = figure(menuStartScreen, "141");
    for (int option = 1; option <= 12; ++option)
        cleared = marked(cleared, option, false);
    ASSERT_TRUE(waitForScreen(*run, cleared, "the cleared selection"));
    expectMenuColours(*run, {});

    // From 141 to 92: the third cell of the figure must be blanked.
    sendKeys(*run, "n");
    auto fresh = figure(cleared, "92");
    for (int option = 13; option <= 17; ++option)
        fresh = marked(fresh, option, true);
    ASSERT_TRUE(waitForScreen(*run, fresh, "the new options"));
    EXPECT_EQ(cellAt(*run, 6, 54).codePoint, U' ');
    expectMenuColours(*run, {});

    sendKeys(*run, "D");
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the default options again"));
    expectMenuColours(*run, startDark);
    leaveUnsaved(*run);
}

TEST_F(Menu, CursorWrapsAroundBothEnds)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    sendKeys(*run, Keys::Up);
    ASSERT_TRUE(waitForScreen(*run, cursorOn(menuStartScreen, 17), "the cursor on option 17"));
    EXPECT_EQ(cellAt(*run, 6, 1).codePoint, U' ');
    expectMenuColours(*run, startDark);

    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(waitForScreen(*run, menuStartScreen, "the cursor back on option 1"));
    EXPECT_EQ(cellAt(*run, 22, 1).codePoint, U' ');
    leaveUnsaved(*run);
}

TEST_F(Menu, EnterOnADarkOptionChangesNothing)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    sendKeys(*run, Keys::Up);
    ASSERT_TRUE(waitForScreen(*run, cursorOn(menuStartScreen, 17), "the cursor on option 17"));

    // Up after the Enter shows when the Enter has been dealt with.
    sendKeys(*run, Keys::Enter);
    sendKeys(*run, Keys::Up);
    ASSERT_TRUE(
        waitForScreen(*run, cursorOn(menuStartScreen, 16), "the cursor on option 16, nothing else changed"));
    expectMenuColours(*run, startDark);
    leaveUnsaved(*run);
}

struct IgnoredKey {
    const char* name;
    std::string bytes;
};

void PrintTo(const IgnoredKey& key, std::ostream* os)
{
    *os << key.name;
}

class MenuIgnores : public Menu, public ::testing::WithParamInterface<IgnoredKey> {};

TEST_P(MenuIgnores, KeyThatMeansNothing)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    sendKeys(*run, GetParam().bytes);
    // Down after the key shows when the key has been dealt with.
    sendKeys(*run, Keys::Down);
    ASSERT_TRUE(
        waitForScreen(*run, cursorOn(menuStartScreen, 2), "the cursor on option 2, nothing else changed"));
    expectMenuColours(*run, startDark);
    leaveUnsaved(*run);
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuIgnores,
    ::testing::Values(IgnoredKey{"Left", std::string(Keys::Left)},
                      IgnoredKey{"Right", std::string(Keys::Right)}, IgnoredKey{"F1", std::string(Keys::F1)},
                      IgnoredKey{"CtrlC", std::string(Keys::CtrlC)}, IgnoredKey{"LetterX", "x"},
                      // Ctrl-Space arrives as a zero byte.
                      IgnoredKey{"CtrlSpace", "\0"s},
                      // Shift-F4 as xterm sends it: a known key ending in S.
                      IgnoredKey{"ShiftF4", "\x1b[1;2S"}, IgnoredKey{"ShiftTab", "\x1b[Z"}),
    [](const auto& param) { return std::string(param.param.name); });

class MenuLeavesOn : public Menu, public ::testing::WithParamInterface<IgnoredKey> {};

// Bytes that begin as a sequence does but that no key sends are an Esc
// typed before text: the Esc leaves, and the letters after it, which the
// menu knows, never act. (A terminal left in bracketed paste mode by
// another program thus leaves the menu on a paste.)
TEST_P(MenuLeavesOn, BytesNoKeySends)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    sendKeys(*run, "C");
    ASSERT_TRUE(waitForText(*run, "Bytes free: 141"));
    sendKeys(*run, GetParam().bytes);
    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen("Changes not saved"));
    EXPECT_EQ(readFileBytes(archive), original);
    expectTerminalRestored(*run);
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuLeavesOn,
                         ::testing::Values(IgnoredKey{"UnknownEndingInS", "\x1b[99S"},
                                           IgnoredKey{"UnknownEndingInD", "\x1b[99D"},
                                           IgnoredKey{"UnknownEndingInC", "\x1b[99;3C"},
                                           IgnoredKey{"BracketedPaste", "\x1b[200~ds\x1b[201~"}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- keys from a pipe -----------------------------------------------------------------

struct PipedCase {
    const char* name;
    const char* keys;
    const char* result;
    bool saves;   // the cleared selection
};

void PrintTo(const PipedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MenuPiped : public Menu, public ::testing::WithParamInterface<PipedCase> {};

TEST_P(MenuPiped, KeysFromAPipeThatThenCloses)
{
    const PipedCase& c = GetParam();
    LaunchOptions options;
    options.stdinFromPipe = true;
    auto run = startKorvid(game.path, options);
    writeStdin(*run, c.keys);
    closeStdin(*run);

    EXPECT_EQ(waitForExit(*run), 0);
    EXPECT_EQ(screenLines(*run), closingScreen(c.result));
    expectTerminalRestored(*run);
    const auto after = readFileBytes(archive);
    if (c.saves) {
        EXPECT_EQ(blockIn(after), clearedBlock);
        EXPECT_EQ(after, savedArchive(original, clearedBlock, 1));
    } else {
        EXPECT_EQ(after, original);
    }
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuPiped,
                         ::testing::Values(PipedCase{"ClearThenSave", "cs", "Changes saved", true},
                                           PipedCase{"EndsWithoutSOrEsc", "c", "Changes not saved", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- the stops ----------------------------------------------------------------------------

// A save refused before anything is written keeps the menu, the notice
// saying why in place of the one at the start; Esc then leaves unsaved.
TEST_F(Menu, SaveToAReadOnlyArchiveKeepsTheMenu)
{
    std::filesystem::permissions(archive, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForRow(*run, 23, "USECODE/EUSECODE.FLX is read-only: make it writable before pressing S"))
        << screenDump(*run);
    sendKeys(*run, "S");
    ASSERT_TRUE(
        waitForRow(*run, 23, "USECODE/EUSECODE.FLX is read-only: make it writable, then press S again"))
        << screenDump(*run);
    leaveUnsaved(*run, "korvid: USECODE/EUSECODE.FLX is read-only; make it writable to save");
}

TEST_F(Menu, SaveToAnArchiveLockedMeanwhileKeepsTheMenu)
{
    auto run = startKorvid(game.path);
    ASSERT_TRUE(waitForStartScreen(*run));
    ForeignLock lock(archive, F_WRLCK);
    sendKeys(*run, "S");
    ASSERT_TRUE(waitForRow(*run, 23,
                           "USECODE/EUSECODE.FLX is in use by another program: close it, then press S again"))
        << screenDump(*run);
    leaveUnsaved(*run, "korvid: USECODE/EUSECODE.FLX is locked by another program (pid " +
                           std::to_string(lock.pid) + "); nothing written");
}
